// Test support: reads back what the audit log wrote, through the same ODBC
// data source, so that tests compare stored bytes with written ones.
#ifndef ZUBRINOX_AUDIT_TESTING_ODBC_QUERY_H_
#define ZUBRINOX_AUDIT_TESTING_ODBC_QUERY_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace audit::testing {

// One result row; a cell without value is SQL NULL.
using Row = std::vector<std::optional<std::string>>;

// Connects to dataSource as user, runs sql with params bound as texts to its
// '?' markers, and appends every result row (each column read as text) to
// *rows. Returns 0, or -1 with *error holding the driver's diagnostics.
int QueryRows(std::string_view dataSource, std::string_view user, std::string_view password,
              std::string_view sql, const std::vector<std::string>& params, std::vector<Row>* rows,
              std::string* error);

}  // namespace audit::testing

#endif  // ZUBRINOX_AUDIT_TESTING_ODBC_QUERY_H_
