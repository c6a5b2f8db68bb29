#ifndef CORVEX_PAYTYPE_H
#define CORVEX_PAYTYPE_H

// The payment channels the payment server knows. The numbers travel to game
// servers and into stored payment rows, so a value is never reused or
// renumbered. Both conversions are pure functions: any thread may call them.

enum PayType : int {
    PT_Unknown = 0,
    PT_Internal = 1,
    PT_YWWY = 2,
    PT_AppStore = 3,
    PT_TB = 4,
    PT_91 = 5,
    PT_PP = 6,
    PT_KY = 7,
    PT_iTools = 8,
    PT_HM = 9,
    PT_i4 = 10,
    PT_LJ = 11,
    PT_XY = 12,
    PT_GI = 13,
    PT_Proxy = 14,
    PT_GooglePlay = 15,
    PT_YYB = 16,
    PT_Gbomb = 17,
    PT_UC = 18,
    PT_DangLe = 19,
    PT_360 = 20,
    PT_BaiDu = 21,
    PT_Tencent = 22,
    PT_Mi = 23,
    PT_HuaWei = 24,
    PT_Oppo = 25,
    PT_Vivo = 26,
    PT_Gionee = 27,
    PT_WanDouJia = 28,
    PT_YouKu = 29,
    PT_AnZhi = 30,
    PT_MuZhiWan = 31,
    PT_Lenovo = 32,
    PT_EWan = 33,
    PT_KuaiFa = 34,
    PT_CMGEIOS = 35,
    PT_CMGEAndroid = 36,
    PT_AppChina = 37,
    PT_CoolPad = 38,
    PT_SY37 = 39,
    PT_MZ = 40,
    PT_BaoFeng = 41,
    PT_PPS = 42,
    PT_SoGou = 43,
    PT_PPTV = 44,
    PT_4399 = 45,
    PT_OuWan = 46,
    PT_XX = 47,
    PT_PiPa = 48,
    PT_KuGou = 49,
    PT_NetEase = 50,
    PT_GFan = 51,
    PT_YY = 52,
    PT_XunLei = 53,
    PT_Sina = 54,
    PT_JinRiTouTiao = 55,
    PT_KaoPu = 56,
    PT_MiGu = 57,
    PT_LeWan = 58,
    PT_AnFeng = 59,
    PT_ZhangYue = 60,
    PT_ChongChong = 61,
    PT_RuiGao = 62,
    PT_SoHu = 63,
    PT_AiPai = 64,
    PT_TT = 65,
    PT_Mian = 66,
    PT_DianXin = 67,
    PT_LinYou = 68,
    PT_HaiMa = 69,
    PT_MM = 70,
    PT_LeShi = 71,
    PT_7K = 72,
    PT_RenRen = 73,
    PT_Wo = 74,
    PT_KuWo = 75,
    PT_MuMaYi = 76,
    PT_GioneeTwo = 77,
    PT_YeShen = 78,
    PT_TTYuYin = 79,
    PT_49You = 80,
    PT_WYH = 81,
    PT_Tovrel = 82,
};

// Returns the pay type whose text name is exactly `name` (case-sensitive,
// whole text); anything else, null included, gives PT_Unknown.
PayType convertPayTypeFromName(const char* name);

// Returns the text name of `payType`; PT_Unknown and numbers outside the table
// give "PT_Unknown". Never null; the text is static.
const char* convertPayTypeToName(PayType payType);

// Number of pay type values, PT_Unknown included.
const int kPayTypeCount = PT_Tovrel + 1;

#endif
