-- Reports on the audit table of a PostgreSQL database, for a site's nightly
-- collection. Run it after o2008transprot.sql
-- (psql -v ON_ERROR_STOP=1 -f o2008transprot_views.sql).
--
-- A run succeeded when its result line is the terminal's "250 ..." reply
-- (DNL, DNLA) or "Datei "<path>" erfolgreich gespeichert" (UPL); every other
-- result line is a failure. Runs that end before the dialogue (a bad command
-- line, an unreadable file) leave no row and do not show here.
--
-- O2008LASTRUN: the last run of each terminal (latest TrsDat; of two runs at
-- the same instant, the failed one), with Success 1 or 0.
CREATE OR REPLACE VIEW QXSYSTEM.O2008LASTRUN AS
SELECT DISTINCT ON (TrsTrm) TrsTrm, TrsDat, TrsTyp, TrsFile, TrsSta, Success
FROM (
  SELECT TrsTrm, TrsDat, TrsTyp, TrsFile, TrsSta,
         CASE
           WHEN TrsTyp <> 'UPL' AND TrsSta LIKE '250 %' THEN 1
           WHEN TrsTyp = 'UPL' AND TrsSta LIKE 'Datei "%" erfolgreich gespeichert' THEN 1
           ELSE 0
         END AS Success
  FROM QXSYSTEM.O2008TRANSPROT
) AS runs
ORDER BY TrsTrm, TrsDat DESC, Success;

-- O2008FAILED: the terminals whose last run failed, with that run.
CREATE OR REPLACE VIEW QXSYSTEM.O2008FAILED AS
SELECT TrsTrm, TrsDat, TrsTyp, TrsFile, TrsSta
FROM QXSYSTEM.O2008LASTRUN
WHERE Success = 0;
-- For a separate reporting role (replace zubrinox_report):
--   GRANT USAGE ON SCHEMA QXSYSTEM TO zubrinox_report;
--   GRANT SELECT ON QXSYSTEM.O2008LASTRUN, QXSYSTEM.O2008FAILED TO zubrinox_report;
