/*
 * Maps transfer types to and from their command-line names through one table, so the two
 * directions always agree.
 */
#include "transfer/request.h"

namespace transfer {
namespace {

struct Named {
  TransferType type;
  std::string_view name;
};

constexpr Named kNames[] = {
    {TransferType::kDownload, "DNL"},
    {TransferType::kDownloadAll, "DNLA"},
    {TransferType::kUpload, "UPL"},
};

}  // namespace

std::string_view TransferTypeName(TransferType type) {
  for (const Named& named : kNames) {
    if (named.type == type) return named.name;
  }
  // A type without a table row gets an empty name.
  return {};
}

std::optional<TransferType> TransferTypeNamed(std::string_view name) {
  for (const Named& named : kNames) {
    // The comparison is exact and case-sensitive, so "dnl" matches nothing.
    if (named.name == name) return named.type;
  }
  return std::nullopt;
}

}  // namespace transfer
