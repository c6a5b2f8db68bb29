-- Game database as the game servers keep it, reduced to the tables and
-- columns the GM server reads, with a few sample players for the local run.
-- Loading it again puts the sample rows back as they are here.
--
-- A second game database, `game_second`, gets the same tables and players of
-- another game server, so that a lookup over every game database (server ID
-- 0) has two databases to visit.
--
-- Names and accounts are stored and compared as bytes: a player's name is
-- matched exactly, never by a case-insensitive collation. Integer columns are
-- INT: the GM server reads 32- and 64-bit integers and texts only.

CREATE OR REPLACE TABLE `Player` (
    `UUID` VARBINARY(64) NOT NULL,
    `ServerID` INT NOT NULL,
    `Account` VARBINARY(127) NOT NULL,
    `Name` VARBINARY(127) NOT NULL,
    `GuildName` VARBINARY(63) NULL,
    `Level` INT NOT NULL DEFAULT 1,
    `Experience` INT NOT NULL DEFAULT 0,
    `VipLevel` INT NOT NULL DEFAULT 0,
    `Money` INT NOT NULL DEFAULT 0,
    `GoldMoney` INT NOT NULL DEFAULT 0,
    `Vitality` INT NOT NULL DEFAULT 0,
    `Energy` INT NOT NULL DEFAULT 0,
    `Spar` INT NOT NULL DEFAULT 0,
    -- Unix seconds.
    `CreateTime` INT NOT NULL DEFAULT 0,
    `LoginTime` INT NOT NULL DEFAULT 0,
    `LogoutTime` INT NOT NULL DEFAULT 0,
    `PlayedTime` INT NOT NULL DEFAULT 0,
    -- Unix second until which the player is muted, banned.
    `ForbiddenChat` INT NOT NULL DEFAULT 0,
    `ForbiddenLogin` INT NOT NULL DEFAULT 0,
    PRIMARY KEY (`UUID`),
    KEY `ByName` (`ServerID`, `Name`),
    KEY `ByAccount` (`ServerID`, `Account`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE OR REPLACE TABLE `Role` (
    `UUID` VARBINARY(64) NOT NULL,
    `PlayerUUID` VARBINARY(64) NOT NULL,
    `RoleJob` INT NOT NULL,
    PRIMARY KEY (`UUID`),
    KEY `ByPlayer` (`PlayerUUID`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE OR REPLACE TABLE `Item` (
    `ID` INT NOT NULL AUTO_INCREMENT,
    `RoleUUID` VARBINARY(64) NOT NULL,
    `ItemPosition` INT NOT NULL,
    `ItemID` INT NOT NULL,
    PRIMARY KEY (`ID`),
    KEY `ByRole` (`RoleUUID`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE OR REPLACE TABLE `Mails` (
    `ID` INT NOT NULL AUTO_INCREMENT,
    `ServerID` INT NOT NULL,
    `ReadFlag` INT NOT NULL DEFAULT 0,
    `Time` INT NOT NULL,
    `ValidTime` INT NOT NULL DEFAULT 0,
    `SenderName` VARBINARY(63) NOT NULL,
    `RecverName` VARBINARY(63) NOT NULL,
    `MailHead` VARBINARY(63) NOT NULL,
    `MailBody` VARBINARY(1023) NOT NULL,
    `Resources` VARBINARY(511) NOT NULL DEFAULT '',
    `Items` VARBINARY(511) NOT NULL DEFAULT '',
    PRIMARY KEY (`ID`),
    KEY `ByReceiver` (`ServerID`, `RecverName`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Mails the players deleted.
CREATE OR REPLACE TABLE `Mails_DEL` (
    `ID` INT NOT NULL AUTO_INCREMENT,
    `ServerID` INT NOT NULL,
    `RecverName` VARBINARY(127) NOT NULL,
    `Time` INT NOT NULL,
    `SenderName` VARBINARY(63) NOT NULL,
    `MailHead` VARBINARY(63) NOT NULL,
    `MailBody` VARBINARY(511) NOT NULL,
    `Resources` VARBINARY(511) NOT NULL DEFAULT '',
    `Items` VARBINARY(511) NOT NULL DEFAULT '',
    PRIMARY KEY (`ID`),
    KEY `ByReceiver` (`ServerID`, `RecverName`, `Time`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

INSERT INTO `Player` (`UUID`, `ServerID`, `Account`, `Name`, `GuildName`, `Level`, `Experience`, `VipLevel`,
    `Money`, `GoldMoney`, `Vitality`, `Energy`, `Spar`, `CreateTime`, `LoginTime`, `LogoutTime`, `PlayedTime`,
    `ForbiddenChat`, `ForbiddenLogin`) VALUES
    ('p-1-alice', 1, 'acc_alice', 'Alice', 'Dawn', 30, 12000, 2, 5000, 120, 80, 40, 7,
        1700000000, 1700100000, 1700103600, 86400, 0, 0),
    ('p-1-bob', 1, 'acc_bob', 'Bob', '', 12, 800, 0, 300, 0, 60, 20, 0,
        1700000100, 1700200000, 1700201000, 3600, 2000000000, 0),
    ('p-2-carol', 2, 'acc_carol', 'Carol', 'Dusk', 45, 99000, 5, 80000, 900, 100, 60, 31,
        1700000200, 1700300000, 1700303000, 172800, 0, 2000000000);

INSERT INTO `Role` (`UUID`, `PlayerUUID`, `RoleJob`) VALUES
    ('r-alice-1', 'p-1-alice', 1),
    ('r-alice-3', 'p-1-alice', 3),
    ('r-carol-2', 'p-2-carol', 2);

INSERT INTO `Item` (`RoleUUID`, `ItemPosition`, `ItemID`) VALUES
    ('r-alice-1', 0, 10001),
    ('r-alice-1', 1, 10002),
    ('r-alice-3', 0, 30001),
    ('r-carol-2', 4, 20004);

INSERT INTO `Mails` (`ServerID`, `ReadFlag`, `Time`, `ValidTime`, `SenderName`, `RecverName`, `MailHead`,
    `MailBody`, `Resources`, `Items`) VALUES
    (1, 0, 1700400000, 604800, 'GM', 'Alice', 'Welcome', 'Welcome to the realm.', '1:100', '10001:1'),
    (1, 1, 1700500000, 604800, 'Bob', 'Alice', 'Hi', 'See you in the arena.', '', '');

INSERT INTO `Mails_DEL` (`ServerID`, `RecverName`, `Time`, `SenderName`, `MailHead`, `MailBody`, `Resources`,
    `Items`) VALUES
    (1, 'Alice', 1700600000, 'GM', 'Old news', 'Maintenance is over.', '', ''),
    (1, 'Alice', 1700700000, 'GM', 'Gift', 'A gift for you.', '2:50', '');

CREATE DATABASE IF NOT EXISTS `game_second` CHARACTER SET utf8mb4;
CREATE OR REPLACE TABLE `game_second`.`Player` LIKE `Player`;
CREATE OR REPLACE TABLE `game_second`.`Role` LIKE `Role`;
CREATE OR REPLACE TABLE `game_second`.`Item` LIKE `Item`;
CREATE OR REPLACE TABLE `game_second`.`Mails` LIKE `Mails`;
CREATE OR REPLACE TABLE `game_second`.`Mails_DEL` LIKE `Mails_DEL`;

INSERT INTO `game_second`.`Player` (`UUID`, `ServerID`, `Account`, `Name`, `GuildName`, `Level`, `Experience`,
    `VipLevel`, `Money`, `GoldMoney`, `Vitality`, `Energy`, `Spar`, `CreateTime`, `LoginTime`, `LogoutTime`,
    `PlayedTime`, `ForbiddenChat`, `ForbiddenLogin`) VALUES
    ('p-3-dave', 3, 'acc_dave', 'Dave', 'Noon', 20, 4000, 1, 1500, 10, 70, 30, 2,
        1700000300, 1700400000, 1700401000, 7200, 0, 0);

INSERT INTO `game_second`.`Role` (`UUID`, `PlayerUUID`, `RoleJob`) VALUES
    ('r-dave-2', 'p-3-dave', 2);

INSERT INTO `game_second`.`Item` (`RoleUUID`, `ItemPosition`, `ItemID`) VALUES
    ('r-dave-2', 0, 20001);
