-- Tables and procedures that the database access tests run against.
-- Loaded on every start of the test server: every statement is re-runnable.

CREATE OR REPLACE TABLE typed_values (
    id INT NOT NULL PRIMARY KEY,
    int_col INT NULL,
    uint_col INT UNSIGNED NULL,
    big_col BIGINT NULL,
    ubig_col BIGINT UNSIGNED NULL,
    float_col FLOAT NULL,
    varchar_col VARBINARY(10) NULL,
    char_col BINARY(4) NULL,
    blob_col BLOB NULL
) ENGINE = InnoDB;

INSERT INTO typed_values VALUES
    (1, -2147483648, 4294967295, -9223372036854775808, 18446744073709551615, -1.5,
        '0123456789', 'abcd', x'00FF0061'),
    (2, 2147483647, 0, 4294967301, 9223372036854775807, 3.25, 'short', 'ab', ''),
    (3, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL);

-- Columns the getters do not read.
CREATE OR REPLACE TABLE unread_types (
    id INT NOT NULL PRIMARY KEY,
    when_col DATETIME NOT NULL,
    long_col LONGTEXT NOT NULL
) ENGINE = InnoDB;

INSERT INTO unread_types VALUES (1, '2020-01-02 03:04:05', 'long');

-- Names written by statement text and read back by prepared statements.
CREATE OR REPLACE TABLE names (
    id INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
    name VARCHAR(200) NOT NULL
) ENGINE = InnoDB DEFAULT CHARSET = utf8mb4;

DROP PROCEDURE IF EXISTS selectsNothing;
DROP PROCEDURE IF EXISTS selectsOnce;
DROP PROCEDURE IF EXISTS selectsTwice;
DROP PROCEDURE IF EXISTS echoParams;
DROP PROCEDURE IF EXISTS selectsThenFails;

DELIMITER $$

CREATE PROCEDURE selectsNothing(IN p_id INT)
BEGIN
    UPDATE typed_values SET id = id WHERE id = p_id;
END$$

CREATE PROCEDURE selectsOnce(IN p_id INT)
BEGIN
    SELECT id, int_col FROM typed_values WHERE id = p_id;
END$$

CREATE PROCEDURE selectsTwice(IN p_first INT, IN p_second INT)
BEGIN
    SELECT id FROM typed_values WHERE id >= p_first ORDER BY id;
    SELECT varchar_col FROM typed_values WHERE id = p_second;
END$$

-- Returns its parameters as one row, so that each bound type comes back.
CREATE PROCEDURE echoParams(IN p_int INT, IN p_big BIGINT, IN p_float FLOAT,
                            IN p_text VARCHAR(255), IN p_blob BLOB)
BEGIN
    SELECT p_int, p_big, p_float, p_text, p_blob;
END$$

-- Fails after its first result has been sent.
CREATE PROCEDURE selectsThenFails()
BEGIN
    SELECT id FROM typed_values WHERE id = 1;
    SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'failed after a select';
END$$

DELIMITER ;
