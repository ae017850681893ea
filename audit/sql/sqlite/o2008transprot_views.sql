-- Reports on the audit table of a SQLite database file, for a site's nightly
-- collection. Run it on the file after o2008transprot.sql
-- (sqlite3 FILE < o2008transprot_views.sql); through the data source they are
-- QXSYSTEM.O2008LASTRUN and QXSYSTEM.O2008FAILED.
--
-- A run succeeded when its result line is the terminal's "250 ..." reply
-- (DNL, DNLA) or "Datei "<path>" erfolgreich gespeichert" (UPL); every other
-- result line is a failure. Runs that end before the dialogue (a bad command
-- line, an unreadable file) leave no row and do not show here.
--
-- O2008LASTRUN: the last run of each terminal (latest TrsDat; rows of the same
-- second in the order they were written), with Success 1 or 0.
CREATE VIEW IF NOT EXISTS O2008LASTRUN AS
SELECT TrsTrm, TrsDat, TrsTyp, TrsFile, TrsSta, Success
FROM (
  SELECT TrsTrm, TrsDat, TrsTyp, TrsFile, TrsSta,
         CASE
           WHEN TrsTyp <> 'UPL' AND TrsSta GLOB '250 *' THEN 1
           WHEN TrsTyp = 'UPL' AND TrsSta GLOB 'Datei "*" erfolgreich gespeichert' THEN 1
           ELSE 0
         END AS Success,
         ROW_NUMBER() OVER (PARTITION BY TrsTrm ORDER BY TrsDat DESC, rowid DESC) AS Position
  FROM O2008TRANSPROT
)
WHERE Position = 1;

-- O2008FAILED: the terminals whose last run failed, with that run.
CREATE VIEW IF NOT EXISTS O2008FAILED AS
SELECT TrsTrm, TrsDat, TrsTyp, TrsFile, TrsSta
FROM O2008LASTRUN
WHERE Success = 0;
