-- Payment database: orders handed out to players, payments stored until the
-- game server confirms delivery, and the procedures the payment server calls.
-- Loading it again leaves existing rows in place.
--
-- Texts are stored as the bytes the game servers and channels sent: accounts
-- and role names may be GBK or hold 4-byte UTF-8, which a character column
-- on a "SET NAMES utf8" connection would refuse, and they compare byte for
-- byte, never by a case-insensitive collation.

CREATE TABLE IF NOT EXISTS `orders` (
    `CooOrderSerial` VARBINARY(64) NOT NULL,
    `ServerID` INT NOT NULL,
    `Account` VARBINARY(127) NOT NULL,
    `Name` VARBINARY(127) NOT NULL,
    `ProductID` VARBINARY(511) NOT NULL,
    `PayType` INT NOT NULL,
    -- 1 once a payment for the order is stored.
    `Finished` INT NOT NULL DEFAULT 0,
    -- Unix seconds: the payment server reads only integer and text columns.
    `CreateTime` INT NOT NULL DEFAULT (UNIX_TIMESTAMP()),
    PRIMARY KEY (`CooOrderSerial`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- The payment server reads the first twelve columns by position.
-- A transaction ID is stored once per pay type; an empty one is stored as
-- NULL, which the unique key does not compare, so such payments are never
-- refused as repeats.
CREATE TABLE IF NOT EXISTS `unhandled` (
    `ID` BIGINT NOT NULL AUTO_INCREMENT,
    `ServerID` INT NOT NULL,
    `Account` VARBINARY(127) NOT NULL,
    `Name` VARBINARY(127) NOT NULL,
    `ProductID` VARBINARY(511) NOT NULL,
    `OrderSerial` VARBINARY(511) NOT NULL,
    `TransactionID` VARBINARY(1023) NULL,
    `PurchaseDate` INT NOT NULL,
    `Quantity` INT NOT NULL,
    `Money` INT NOT NULL,
    `PayType` INT NOT NULL,
    -- 0 waiting for delivery, 1 delivered, 2 paid for an order serial that
    -- is not known (kept for the operator, never delivered).
    `Finished` INT NOT NULL DEFAULT 0,
    -- Unix seconds: the payment server reads only integer and text columns.
    `CreateTime` INT NOT NULL DEFAULT (UNIX_TIMESTAMP()),
    PRIMARY KEY (`ID`),
    UNIQUE KEY `PayTypeTransaction` (`PayType`, `TransactionID`),
    KEY `Waiting` (`ServerID`, `Finished`, `PayType`, `Account`),
    -- Confirmations name the transaction but not its pay type.
    KEY `TransactionLookup` (`TransactionID`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

DROP PROCEDURE IF EXISTS `genOrderSerial`;
DROP PROCEDURE IF EXISTS `storeOrderPayment`;
DROP PROCEDURE IF EXISTS `saveUnhandledResult`;
DROP PROCEDURE IF EXISTS `saveUnhandledResultForApp`;
DROP PROCEDURE IF EXISTS `saveIAPPurchase`;

DELIMITER $$

-- Hands out a new order serial for a purchase about to start.
-- Answers one row: the serial.
CREATE PROCEDURE `genOrderSerial`(
    IN pServerID INT, IN pAccount VARBINARY(127), IN pName VARBINARY(127),
    IN pProductID VARBINARY(511), IN pPayType INT)
BEGIN
    DECLARE vSerial VARBINARY(64);
    SET vSerial = CONCAT(pPayType, REPLACE(UUID(), '-', ''));
    INSERT INTO `orders` (`CooOrderSerial`, `ServerID`, `Account`, `Name`, `ProductID`, `PayType`)
        VALUES (vSerial, pServerID, pAccount, pName, pProductID, pPayType);
    SELECT vSerial AS `OrderSerial`;
END$$

-- Stores a payment for an order serial handed out here, as the two procedures
-- below that credit orders do: inside the caller's transaction, after the
-- caller has locked the order's row FOR UPDATE and found it unpaid. Marks the
-- order paid when the payment is new. pInserted: 1 when stored now, 0 when
-- this transaction was stored before. Answers no rows.
CREATE PROCEDURE `storeOrderPayment`(
    IN pServerID INT, IN pAccount VARBINARY(127), IN pName VARBINARY(127), IN pProductID VARBINARY(511),
    IN pOrderSerial VARBINARY(511), IN pTransactionID VARBINARY(1023), IN pPurchaseDate INT,
    IN pQuantity INT, IN pMoney INT, IN pPayType INT, OUT pInserted INT)
BEGIN
    INSERT IGNORE INTO `unhandled` (`ServerID`, `Account`, `Name`, `ProductID`, `OrderSerial`,
            `TransactionID`, `PurchaseDate`, `Quantity`, `Money`, `PayType`, `Finished`)
        VALUES (pServerID, pAccount, pName, pProductID, pOrderSerial, NULLIF(pTransactionID, ''),
            pPurchaseDate, pQuantity, pMoney, pPayType, 0);
    SET pInserted = ROW_COUNT();
    IF pInserted = 1 THEN
        UPDATE `orders` SET `Finished` = 1 WHERE `CooOrderSerial` = pOrderSerial;
    END IF;
END$$

-- Stores a payment a channel reported for an order serial handed out before.
-- Answers one row: 1 with the order's server ID, account, name and product
-- when stored now; 2 when this transaction was stored before or the order is
-- already paid, whatever the transaction ID (a channel that re-signs a retry
-- with a new timestamp or serial number must not pay twice); 3 when the order
-- serial is unknown (the payment is kept for the operator).
-- The order's row is locked first, so two notifications for one order that
-- arrive together are stored one after the other, and the second sees the
-- order paid. Any procedure that credits an order must take the same lock and
-- make the same check.
CREATE PROCEDURE `saveUnhandledResult`(
    IN pProductID VARBINARY(511), IN pOrderSerial VARBINARY(511), IN pTransactionID VARBINARY(1023),
    IN pPurchaseDate INT, IN pQuantity INT, IN pMoney INT, IN pPayType INT)
BEGIN
    DECLARE vServerID INT DEFAULT NULL;
    DECLARE vAccount VARBINARY(127) DEFAULT '';
    DECLARE vName VARBINARY(127) DEFAULT '';
    DECLARE vProductID VARBINARY(511) DEFAULT '';
    DECLARE vFinished INT DEFAULT 0;
    DECLARE vInserted INT DEFAULT 0;
    DECLARE EXIT HANDLER FOR SQLEXCEPTION
    BEGIN
        ROLLBACK;
        RESIGNAL;
    END;

    START TRANSACTION;
    SELECT `ServerID`, `Account`, `Name`, `ProductID`, `Finished`
        INTO vServerID, vAccount, vName, vProductID, vFinished
        FROM `orders` WHERE `CooOrderSerial` = pOrderSerial LIMIT 1 FOR UPDATE;
    IF vServerID IS NULL THEN
        INSERT IGNORE INTO `unhandled` (`ServerID`, `Account`, `Name`, `ProductID`, `OrderSerial`,
                `TransactionID`, `PurchaseDate`, `Quantity`, `Money`, `PayType`, `Finished`)
            VALUES (0, '', '', pProductID, pOrderSerial, NULLIF(pTransactionID, ''), pPurchaseDate,
                pQuantity, pMoney, pPayType, 2);
        SET vInserted = ROW_COUNT();
        COMMIT;
        SELECT IF(vInserted = 1, 3, 2) AS `Result`;
    ELSEIF vFinished <> 0 THEN
        COMMIT;
        SELECT 2 AS `Result`;
    ELSE
        CALL `storeOrderPayment`(vServerID, vAccount, vName, vProductID, pOrderSerial, pTransactionID,
            pPurchaseDate, pQuantity, pMoney, pPayType, vInserted);
        COMMIT;
        IF vInserted = 1 THEN
            SELECT 1 AS `Result`, vServerID AS `ServerID`, vAccount AS `Account`, vName AS `Name`,
                vProductID AS `ProductID`;
        ELSE
            SELECT 2 AS `Result`;
        END IF;
    END IF;
END$$

-- Stores a verified store purchase record for delivery.
-- Answers one row: 1 when stored now, 0 when this transaction was stored
-- before or its order, handed out here, is already paid. The order's row is
-- locked first, as in saveUnhandledResult.
CREATE PROCEDURE `saveUnhandledResultForApp`(
    IN pServerID INT, IN pAccount VARBINARY(127), IN pName VARBINARY(127), IN pProductID VARBINARY(511),
    IN pOrderSerial VARBINARY(511), IN pTransactionID VARBINARY(1023), IN pPurchaseDate INT,
    IN pQuantity INT, IN pMoney INT, IN pPayType INT)
BEGIN
    DECLARE vInserted INT DEFAULT 0;
    DECLARE vFinished INT DEFAULT 0;
    DECLARE EXIT HANDLER FOR SQLEXCEPTION
    BEGIN
        ROLLBACK;
        RESIGNAL;
    END;

    START TRANSACTION;
    SELECT `Finished` INTO vFinished
        FROM `orders` WHERE `CooOrderSerial` = pOrderSerial LIMIT 1 FOR UPDATE;
    IF vFinished <> 0 THEN
        COMMIT;
        SELECT 0 AS `Result`;
    ELSE
        CALL `storeOrderPayment`(pServerID, pAccount, pName, pProductID, pOrderSerial, pTransactionID,
            pPurchaseDate, pQuantity, pMoney, pPayType, vInserted);
        COMMIT;
        SELECT IF(vInserted = 1, 1, 0) AS `Result`;
    END IF;
END$$

-- Marks a stored payment as delivered once the game server confirmed it.
-- Answers one row: the number of payments marked (0 or 1).
-- The row is found by a plain read and then updated by its primary key, so
-- the update locks that one row only: a locking scan of the server's waiting
-- rows made concurrent confirmations deadlock each other.
CREATE PROCEDURE `saveIAPPurchase`(
    IN pServerID INT, IN pAccount VARBINARY(127), IN pName VARBINARY(127), IN pProductID VARBINARY(511),
    IN pTransactionID VARBINARY(1023), IN pPurchaseDate INT, IN pOrderSerial VARBINARY(511))
BEGIN
    DECLARE vID BIGINT DEFAULT NULL;
    IF pTransactionID = '' THEN
        SET vID = (SELECT `ID` FROM `unhandled`
            WHERE `ServerID` = pServerID AND `Account` = pAccount AND `TransactionID` IS NULL
                AND `OrderSerial` = pOrderSerial AND `Finished` = 0
            ORDER BY `ID` LIMIT 1);
    ELSE
        SET vID = (SELECT `ID` FROM `unhandled`
            WHERE `TransactionID` = pTransactionID AND `ServerID` = pServerID AND `Account` = pAccount
                AND `Finished` = 0
            ORDER BY `ID` LIMIT 1);
    END IF;
    UPDATE `unhandled` SET `Finished` = 1 WHERE `ID` = vID AND `Finished` = 0;
    SELECT ROW_COUNT() AS `Marked`;
END$$

DELIMITER ;
