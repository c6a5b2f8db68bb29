-- Tables and procedures that the asynchronous database service tests run against.
-- Loaded on every start of the test server: every statement is re-runnable.

-- One column of each kind a result record carries, with NULLs and empty values.
CREATE OR REPLACE TABLE typed_cells (
    id INT NOT NULL PRIMARY KEY,
    int_col INT NULL,
    big_col BIGINT NULL,
    float_col FLOAT NULL,
    text_col VARCHAR(100) NULL,
    blob_col BLOB NULL
) ENGINE = InnoDB DEFAULT CHARSET = utf8mb4;

INSERT INTO typed_cells VALUES
    (1, -7, 9000000000, 2.5, 'text', x'00FF00'),
    (2, NULL, NULL, NULL, NULL, NULL),
    (3, 0, 0, 0, '', '');

-- One row per statement run, so that a test can count how often a request ran.
CREATE OR REPLACE TABLE runs (
    id INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
    tag VARCHAR(64) NOT NULL,
    value INT NOT NULL
) ENGINE = InnoDB DEFAULT CHARSET = utf8mb4;

DROP PROCEDURE IF EXISTS recordRun;
DROP PROCEDURE IF EXISTS echoRun;
DROP PROCEDURE IF EXISTS selectEveryType;
DROP PROCEDURE IF EXISTS echoText;
DROP PROCEDURE IF EXISTS failsAfterSelect;
DROP PROCEDURE IF EXISTS fails;

DELIMITER $$

CREATE PROCEDURE recordRun(IN p_tag VARCHAR(64), IN p_value INT)
BEGIN
    INSERT INTO runs (tag, value) VALUES (p_tag, p_value);
END$$

CREATE PROCEDURE echoRun(IN p_tag VARCHAR(64), IN p_value INT)
BEGIN
    INSERT INTO runs (tag, value) VALUES (p_tag, p_value);
    SELECT p_value;
END$$

-- Three sets with rows (the second of a type no getter reads), then the
-- procedure's status result.
CREATE PROCEDURE selectEveryType()
BEGIN
    SELECT int_col, big_col, float_col, text_col, blob_col FROM typed_cells ORDER BY id;
    SELECT CAST(1.5 AS DECIMAL(4, 2));
    SELECT CAST('last' AS CHAR(10));
END$$

CREATE PROCEDURE echoText(IN p_text VARBINARY(60000))
BEGIN
    SELECT p_text;
END$$

CREATE PROCEDURE failsAfterSelect()
BEGIN
    SELECT 1;
    SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'failed after a select';
END$$

CREATE PROCEDURE fails()
BEGIN
    SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'failed at once';
END$$

DELIMITER ;
