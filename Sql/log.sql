-- Log database as the game servers write it: one table of log lines per local
-- calendar day, named Logs_<year>_<month>_<day> (two-digit month and day).
-- The GM server only reads these tables.
--
-- `LogsTemplate` holds the columns of a daily table; the game servers (and
-- the tests) create each day's table like it. Loading this file creates
-- sample tables for today, yesterday and the two days before the day before
-- yesterday, which is left without a table, as after a day without logs.

CREATE OR REPLACE TABLE `LogsTemplate` (
    `ID` INT NOT NULL AUTO_INCREMENT,
    -- Game server of the player's account.
    `ServerAccountID` INT NOT NULL,
    `Account` VARBINARY(127) NOT NULL DEFAULT '',
    `Name` VARBINARY(127) NOT NULL DEFAULT '',
    `Level` INT NOT NULL DEFAULT 0,
    `VipLevel` INT NOT NULL DEFAULT 0,
    -- Unix seconds.
    `LogTime` INT NOT NULL,
    `LogType` INT NOT NULL,
    `Param0` INT NOT NULL DEFAULT 0,
    `Param1` INT NOT NULL DEFAULT 0,
    `Param2` INT NOT NULL DEFAULT 0,
    `Param3` INT NOT NULL DEFAULT 0,
    `ParamDescription` VARBINARY(511) NOT NULL DEFAULT '',
    PRIMARY KEY (`ID`),
    KEY `ByName` (`Name`, `ServerAccountID`, `LogTime`),
    KEY `ByType` (`LogType`, `LogTime`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

DROP PROCEDURE IF EXISTS makeSampleDay;

DELIMITER $$

-- Replaces the table of `p_day` (days before today) with sample lines of
-- player Alice on server 1 and one online count.
CREATE PROCEDURE makeSampleDay(IN p_day INT)
BEGIN
    DECLARE v_start INT DEFAULT UNIX_TIMESTAMP(CURDATE() - INTERVAL p_day DAY);
    SET @table = CONCAT('`Logs_', DATE_FORMAT(CURDATE() - INTERVAL p_day DAY, '%Y_%m_%d'), '`');
    SET @sql = CONCAT('CREATE OR REPLACE TABLE ', @table, ' LIKE `LogsTemplate`');
    PREPARE statement FROM @sql;
    EXECUTE statement;
    DEALLOCATE PREPARE statement;
    SET @sql = CONCAT('INSERT INTO ', @table, ' (`ServerAccountID`, `Account`, `Name`, `Level`, `VipLevel`,',
        ' `LogTime`, `LogType`, `Param0`, `Param1`, `Param2`, `Param3`, `ParamDescription`) VALUES',
        ' (1, ''acc_alice'', ''Alice'', 30, 2, ?, 4, 0, 0, 0, 0, ''login''),',
        ' (1, ''acc_alice'', ''Alice'', 30, 2, ? + 3600, 12, 12, 600, 0, 0, ''order-', p_day, '''),',
        ' (1, ''acc_alice'', ''Alice'', 30, 2, ? + 4000, 14, 1, 2, 10001, 3, ''quest''),',
        ' (1, ''acc_alice'', ''Alice'', 30, 2, ? + 5000, 11, 3, 250, 0, 9750, ''shop''),',
        ' (1, ''acc_alice'', ''Alice'', 30, 2, ? + 7200, 5, 0, 0, 0, 0, ''logout''),',
        ' (1, '''', '''', 0, 0, ? + 7300, 8, 42, 0, 0, 0, '''')');
    SET @t = v_start + 3600 * 9;
    PREPARE statement FROM @sql;
    EXECUTE statement USING @t, @t, @t, @t, @t, @t;
    DEALLOCATE PREPARE statement;
END$$

DELIMITER ;

CALL makeSampleDay(0);
CALL makeSampleDay(1);
CALL makeSampleDay(3);
CALL makeSampleDay(4);

SET @sql = CONCAT('DROP TABLE IF EXISTS `Logs_', DATE_FORMAT(CURDATE() - INTERVAL 2 DAY, '%Y_%m_%d'), '`');
PREPARE statement FROM @sql;
EXECUTE statement;
DEALLOCATE PREPARE statement;

DROP PROCEDURE makeSampleDay;
