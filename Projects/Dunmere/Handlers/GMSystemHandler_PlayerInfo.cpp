#include "GMPlayerListQuery.h"

// Players whose account starts with the request's "Account".
class GMSystemHandler_PlayerInfo : public GMPlayerListQuery {
public:
    GMSystemHandler_PlayerInfo()
        : GMPlayerListQuery("Handler_PlayerInfo", "GMSystemHandler_PlayerInfo", GMHandlerSupport::RF_Account)
    {}
};

GM_REGISTER_HANDLER(GMSystemHandler_PlayerInfo, GMA_PlayerInfo);
