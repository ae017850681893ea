#include "audit/testing/audit_backend.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>

#include "settings/settings_writer.h"

namespace audit::testing {

namespace fs = std::filesystem;

int AddSqliteSource(const std::string& folder, const std::string& dataSource,
                    const std::string& database, bool withTable) {
  std::string command = "bash '" ZUBRINOX_DATASOURCE_SCRIPT "' sqlite '" + folder + "' '" +
                        dataSource + "' '" + database + "' '" ZUBRINOX_SCHEMA_EXTENSION "'" +
                        (withTable ? "" : " --no-table");
  return std::system(command.c_str());
}

void UseOdbcConfiguration(const std::string& folder) {
  ::setenv("ODBCSYSINI", folder.c_str(), 1);
  ::setenv("ODBCINI", (folder + "/odbc.ini").c_str(), 1);
}

std::string UniqueMarker() {
  std::random_device device;
  uint64_t value = (static_cast<uint64_t>(device()) << 32) ^ device();
  char text[32];
  std::snprintf(text, sizeof text, "T%016llx", static_cast<unsigned long long>(value));
  return text;
}

std::string MakeTestFolder(std::string_view tag) {
  fs::path folder =
      fs::temp_directory_path() / ("zubrinox-" + std::string(tag) + "-" + UniqueMarker());
  fs::create_directories(folder);
  return folder.string();
}

void RemoveTestFolder(const std::string& folder) {
  std::error_code error;
  fs::remove_all(folder, error);
}

void WriteDatabaseSettings(const std::string& path, std::string_view login,
                           std::string_view password, std::string_view system,
                           std::string_view dataSource) {
  ASSERT_EQ(settings::WriteSetting(path, "DB", "LOGIN", login), settings::kWritten);
  ASSERT_EQ(settings::WriteSetting(path, "DB", "PASS", password), settings::kWritten);
  ASSERT_EQ(settings::WriteSetting(path, "DB", "DB_SYSTEM", system), settings::kWritten);
  ASSERT_EQ(settings::WriteSetting(path, "DB", "DATABASE", dataSource), settings::kWritten);
}

}  // namespace audit::testing
