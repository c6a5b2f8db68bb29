/*
 * Maps pay types to their text names and back through one table indexed by enum value. A name
 * lookup compares whole, case-sensitive text against each entry in turn and falls back to
 * PT_Unknown. A value lookup checks the range before it indexes the table, so neither direction
 * can read outside it, and both are free of state.
 */
#include "PayType.h"

#include <cstring>

namespace {

// Indexed by pay type. Every text equals its enumerator except value 18, which
// configuration and handler registration know as "PT_UCAndroid".
const char* const kPayTypeNames[kPayTypeCount] = {
    "PT_Unknown",   "PT_Internal",    "PT_YWWY",     "PT_AppStore", "PT_TB",        "PT_91",         "PT_PP",
    "PT_KY",        "PT_iTools",      "PT_HM",       "PT_i4",       "PT_LJ",        "PT_XY",         "PT_GI",
    "PT_Proxy",     "PT_GooglePlay",  "PT_YYB",      "PT_Gbomb",    "PT_UCAndroid", "PT_DangLe",     "PT_360",
    "PT_BaiDu",     "PT_Tencent",     "PT_Mi",       "PT_HuaWei",   "PT_Oppo",      "PT_Vivo",       "PT_Gionee",
    "PT_WanDouJia", "PT_YouKu",       "PT_AnZhi",    "PT_MuZhiWan", "PT_Lenovo",    "PT_EWan",       "PT_KuaiFa",
    "PT_CMGEIOS",   "PT_CMGEAndroid", "PT_AppChina", "PT_CoolPad",  "PT_SY37",      "PT_MZ",         "PT_BaoFeng",
    "PT_PPS",       "PT_SoGou",       "PT_PPTV",     "PT_4399",     "PT_OuWan",     "PT_XX",         "PT_PiPa",
    "PT_KuGou",     "PT_NetEase",     "PT_GFan",     "PT_YY",       "PT_XunLei",    "PT_Sina",       "PT_JinRiTouTiao",
    "PT_KaoPu",     "PT_MiGu",        "PT_LeWan",    "PT_AnFeng",   "PT_ZhangYue",  "PT_ChongChong", "PT_RuiGao",
    "PT_SoHu",      "PT_AiPai",       "PT_TT",       "PT_Mian",     "PT_DianXin",   "PT_LinYou",     "PT_HaiMa",
    "PT_MM",        "PT_LeShi",       "PT_7K",       "PT_RenRen",   "PT_Wo",        "PT_KuWo",       "PT_MuMaYi",
    "PT_GioneeTwo", "PT_YeShen",      "PT_TTYuYin",  "PT_49You",    "PT_WYH",       "PT_Tovrel",
};

}  // namespace

PayType convertPayTypeFromName(const char* name)
{
    if (name == nullptr) {
        return PT_Unknown;
    }
    // Index 0 is left out of the search, so "PT_Unknown" is matched only by the fallback, which
    // gives the same result.
    for (int value = 1; value < kPayTypeCount; ++value) {
        if (std::strcmp(name, kPayTypeNames[value]) == 0) {
            return static_cast<PayType>(value);
        }
    }
    return PT_Unknown;
}

const char* convertPayTypeToName(PayType payType)
{
    const int value = static_cast<int>(payType);
    // Keeps numbers outside the enum from indexing past the table: -3 and 83 both give
    // "PT_Unknown".
    if (value <= 0 || value >= kPayTypeCount) {
        return kPayTypeNames[PT_Unknown];
    }
    return kPayTypeNames[value];
}
