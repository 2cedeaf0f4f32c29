// Forbidden: the navigation names a feature's page by its file. Neither this comment's
// "ReferralPage.qml" nor a URL's "//" or a '"' before it hides the string.
const char *kHome = "https://example.invalid/";
const char kQuote = '"';
const char *kPages[] = {"ReferralPage.qml"};
