// The audit round trips every database backend must pass; each backend's
// test program instantiates them with its data source.
#ifndef ZUBRINOX_AUDIT_TESTING_AUDIT_LOG_CASES_H_
#define ZUBRINOX_AUDIT_TESTING_AUDIT_LOG_CASES_H_

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "audit/testing/audit_backend.h"
#include "audit/testing/odbc_query.h"
#include "util/testing/test_support.h"

namespace audit {

// A backend to run the cases against: its name and where to get it.
struct BackendParam {
  const char* name;
  const testing::AuditBackend& (*backend)();
};

inline void PrintTo(const BackendParam& param, std::ostream* out) { *out << param.name; }

class AuditRoundTrip : public ::testing::TestWithParam<BackendParam> {
 protected:
  void SetUp() override;

  // Rewrites the settings file so that it names dataSource.
  void UseDataSource(const std::string& dataSource);

  // The columns TrsUsr, TrsTyp, TrsFile, TrsTrm, TrsSta of the rows whose
  // terminal is `terminal`.
  std::vector<testing::Row> RowsOf(const std::string& terminal);

  // Seconds since TrsDat of each row whose terminal is `terminal`.
  std::vector<long> AgesOf(const std::string& terminal);

  const testing::AuditBackend* backend_ = nullptr;
  util::ScratchDir folder_{"audit"};
  const std::string settingsPath_ = (folder_.path() / "Quandrix.Ini").string();
  util::CapturedConsole console_;
};

std::string BackendName(const ::testing::TestParamInfo<BackendParam>& info);

}  // namespace audit

#endif  // ZUBRINOX_AUDIT_TESTING_AUDIT_LOG_CASES_H_
