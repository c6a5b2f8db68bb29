-- Schema and procedures used by the database access tests.
DROP PROCEDURE IF EXISTS sp_ping;
DELIMITER $$
CREATE PROCEDURE sp_ping()
BEGIN
    SELECT 1 AS ok;
END$$
DELIMITER ;
