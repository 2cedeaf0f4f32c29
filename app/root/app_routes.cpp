/*
 * Lists the app's routes as one table, which AppRoot's constructor hands to the router.
 */
#include "root/app_routes.h"

namespace tv {

// Each row fills RouteEntry by position, and swapping two neighbouring strings still compiles, so
// keep to the field order. The paths "/" and "/dashboard" are also spelled out in
// landing_screen.cpp, which checks for the first before it goes to the second; a rename here has
// to be made there too. "/about" names no screen, only "/dashboard" in its last field.
std::vector<RouteEntry> appRoutes()
{
    using T = RouteTransition;
    // Screens still to come open a placeholder of their class with their title.
    return {
        {"/", "landing", "LandingScreen.qml", "LandingScreen", "appName", T::fade, -1, {}},
        {"/about", "about", {}, {}, {}, T::none, -1, "/dashboard"},
        {"/login", "login", "LoginScreen.qml", "LoginScreen", "signIn", T::fade, -1, {}},
        {"/register", "register", "RegisterScreen.qml", "RegisterScreen", "createAccount", T::fade, -1, {}},
        {"/wallet", "wallet", "WalletScreen.qml", "WalletScreen", "wallet", T::slide, -1, {}},
        {"/order", "order", "OrdersScreen.qml", "OrdersScreen", "orders", T::slide, -1, {}},
        {"/device", "device", "DevicesScreen.qml", "DevicesScreen", "devices", T::slide, -1, {}},
        {"/referral", "referral", "ReferralScreen.qml", "ReferralScreen", "referral", T::slide, -1, {}},
        {"/notices", "notices", "NoticesScreen.qml", "NoticesScreen", "noticesTitle", T::slide, -1, {}},
        {"/support", "support", "SupportTicketsScreen.qml", "SupportTicketsScreen", "support", T::slide, -1, {}},
        {"/user", "user", "DeleteAccountScreen.qml", "DeleteAccountScreen", "deleteAccount", T::slide, -1, {}},
        {"/dashboard", "dashboard", "DashboardScreen.qml", "DashboardScreen", "dashboard", T::none, 0, {}},
        {"/shop", "shop", "ShopScreen.qml", "ShopScreen", "shop", T::none, 1, {}},
        {"/profile", "profile", "ProfileScreen.qml", "ProfileScreen", "profile", T::none, 2, {}},
    };
}

} // namespace tv
