/* A SQLite loadable extension that gives the connection's main database the
 * schema name QXSYSTEM, so that QXSYSTEM.O2008TRANSPROT names a table of the
 * database file (SQLite has no schemas of its own). The ODBC data source loads
 * it with its LoadExt= option; the driver names no entry point, so SQLite
 * calls sqlite3_qxsystemschema_init, derived from the file name
 * qxsystem_schema.so. Unqualified names and "main." keep working. */
#include <sqlite3ext.h>
SQLITE_EXTENSION_INIT1

/* The name must outlive the connection: SQLite keeps the pointer. */
static const char kSchemaName[] = "QXSYSTEM";

int sqlite3_qxsystemschema_init(sqlite3* db, char** errorMessage, const sqlite3_api_routines* api) {
  SQLITE_EXTENSION_INIT2(api);
  int rc = sqlite3_db_config(db, SQLITE_DBCONFIG_MAINDBNAME, kSchemaName);
  if (rc != SQLITE_OK && errorMessage != 0) {
    *errorMessage = sqlite3_mprintf("cannot name the main database %s", kSchemaName);
  }
  return rc;
}
