#include "GMPlayerListQuery.h"

// Players whose name starts with the request's "Name".
class GMSystemHandler_PlayerCheck : public GMPlayerListQuery {
public:
    GMSystemHandler_PlayerCheck()
        : GMPlayerListQuery("Handler_PlayerCheck", "GMhandler_PlayerCheck", GMHandlerSupport::RF_Name)
    {}
};

GM_REGISTER_HANDLER(GMSystemHandler_PlayerCheck, GMA_PlayerCheck);
