-- The audit schema and table in a PostgreSQL database. Run it as the role the
-- audit log connects with (psql -v ON_ERROR_STOP=1 -f o2008transprot.sql), or
-- as an administrator followed by the grants at the end for that role.
-- Unquoted names fold to lower case, so QXSYSTEM.O2008TRANSPROT finds them.
-- Long texts (file paths, result lines) are not cut or refused: TEXT columns.
CREATE SCHEMA IF NOT EXISTS QXSYSTEM;
CREATE TABLE IF NOT EXISTS QXSYSTEM.O2008TRANSPROT (
  TrsDat  TIMESTAMP NOT NULL,
  TrsUsr  TEXT NOT NULL,
  TrsTyp  VARCHAR(4) NOT NULL,
  TrsFile TEXT NOT NULL,
  TrsTrm  VARCHAR(50) NOT NULL,
  TrsSta  TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS O2008TRANSPROT_TrsDat ON QXSYSTEM.O2008TRANSPROT (TrsDat);
-- For a separate writing role (replace zubrinox_audit):
--   GRANT USAGE ON SCHEMA QXSYSTEM TO zubrinox_audit;
--   GRANT INSERT ON QXSYSTEM.O2008TRANSPROT TO zubrinox_audit;
