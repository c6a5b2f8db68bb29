-- GM log database: one row per GM request the GM server took in, written
-- when the request is recorded and completed with the game server's result.
-- Loading it again leaves existing rows in place.
--
-- The request text is stored as the bytes received (GBK names survive).

CREATE TABLE IF NOT EXISTS `GMRecord` (
    `ID` BIGINT NOT NULL AUTO_INCREMENT,
    `SerialID` VARBINARY(64) NOT NULL,
    `OperatorID` INT NOT NULL,
    `Action` INT NOT NULL,
    -- The compact JSON of the request's "data" object.
    `RequestData` BLOB NOT NULL,
    -- Unix seconds when the request was recorded.
    `Time` INT NOT NULL,
    -- The game server's result once it answered; -1 until then, and for
    -- requests answered without a game server.
    `Result` INT NOT NULL DEFAULT -1,
    `FinishTime` INT NOT NULL DEFAULT 0,
    PRIMARY KEY (`ID`),
    UNIQUE KEY `Serial` (`SerialID`),
    KEY `ActionTime` (`Action`, `Time`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

DROP PROCEDURE IF EXISTS `saveRequest`;
DROP PROCEDURE IF EXISTS `finishRequest`;

DELIMITER ;;

-- Records a request and answers with its serial ID, which the GM server
-- uses to find the request again.
CREATE PROCEDURE `saveRequest`(IN p_SerialID VARBINARY(64), IN p_OperatorID INT, IN p_Action INT,
                               IN p_RequestData BLOB)
BEGIN
    INSERT INTO `GMRecord` (`SerialID`, `OperatorID`, `Action`, `RequestData`, `Time`)
        VALUES (p_SerialID, p_OperatorID, p_Action, p_RequestData, UNIX_TIMESTAMP());
    SELECT CAST(p_SerialID AS CHAR(64)) AS `SerialID`;
END;;

-- Stores the result a game server gave for a recorded request.
CREATE PROCEDURE `finishRequest`(IN p_SerialID VARBINARY(64), IN p_Result INT)
BEGIN
    UPDATE `GMRecord` SET `Result` = p_Result, `FinishTime` = UNIX_TIMESTAMP() WHERE `SerialID` = p_SerialID;
END;;

DELIMITER ;
