-- The audit table in a SQLite database file. Run it on the file itself
-- (sqlite3 FILE < o2008transprot.sql); the data source that loads
-- qxsystem_schema.so then finds it as QXSYSTEM.O2008TRANSPROT.
-- Texts are stored byte for byte; no length is enforced, so no row is lost.
CREATE TABLE IF NOT EXISTS O2008TRANSPROT (
  TrsDat  TIMESTAMP NOT NULL,
  TrsUsr  TEXT NOT NULL,
  TrsTyp  VARCHAR(4) NOT NULL,
  TrsFile TEXT NOT NULL,
  TrsTrm  VARCHAR(50) NOT NULL,
  TrsSta  TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS O2008TRANSPROT_TrsDat ON O2008TRANSPROT (TrsDat);
