// The fake backend's accounts: bootstrap, registration (a guest's upgrade too), sign-in, password
// reset and deletion.
#include "testkit/fake_backend.h"
#include "testkit/fake_backend_support.h"

namespace tv::test {

using namespace fake_backend_support;

// Answers a batch: each requested name becomes a request of its own, sent through dispatch(), and
// its status and body are filed under that name. The batch itself succeeds even when a section
// fails, so a caller has to look at each section's status.
TestReply FakeBackend::bootstrap(Call &call)
{
    static const std::map<std::string, std::pair<QByteArray, QString>> sections = {
        {"ed25519_pub", {"GET", QStringLiteral("/ed25519.pub")}},
        {"user", {"POST", QStringLiteral("/user")}},
        {"member", {"GET", QStringLiteral("/member")}},
        {"bonus", {"GET", QStringLiteral("/bonus")}},
        {"notices_unread", {"GET", QStringLiteral("/notices/unread-count")}},
        {"product", {"POST", QStringLiteral("/public/product")}},
        {"server", {"GET", QStringLiteral("/public/server")}},
    };
    if (!call.body.contains("sections") || !call.body["sections"].is_array())
        return failure(400, 400, "sections must be a list");
    Json out = Json::object();
    for (const Json &name : call.body["sections"]) {
        // The type is tested first because get<std::string>() throws on a number or an object.
        // Unknown names are skipped without an error and are simply absent from the answer.
        const auto it = name.is_string() ? sections.find(name.get<std::string>()) : sections.end();
        if (it == sections.end())
            continue;
        // Each section is answered as its own request would be, knobs included, under the
        // batch's token.
        TestRequest single = call.request;
        single.method = it->second.first;
        single.path = kPrefix + it->second.second;
        // The copied request still holds the batch's "sections" body, which must not reach the
        // section's own handler. The product route gets an empty JSON object, the others no body.
        single.body = it->second.second == QLatin1String("/public/product") ? QByteArray("{}") : QByteArray();
        // Passing false leaves the timing knobs out, so a delay or hang set on "/user" does not
        // stall the whole batch.
        const TestReply answered = dispatch(single, false);
        Json body;
        try {
            body = parseJson(answered.body);
        } catch (const std::exception &) {
            // An overridden route may answer with something other than JSON. Its status is still
            // reported, with a null body.
            body = nullptr;
        }
        out[it->first] = {{"status", answered.status}, {"body", body}};
    }
    return ok({{"sections", out}});
}

// Builds the account from a copy of the "new_account" template and returns it by value. It joins
// the state only when the caller pushes it into "accounts", and checking for duplicate identifiers
// is the caller's job too.
Json FakeBackend::newAccount(const QString &email, const QString &username, const QString &password, bool guest)
{
    // One number ties the account's ids together: with n = 7 the user is u-1007, the membership
    // m-1007, the wallet w-1007 and the referral code NEW1007.
    const int n = next("account");
    const std::string id = "u-" + std::to_string(1000 + n);
    const std::string now = isoNow();
    Json account = m_state["new_account"];
    Json &user = account["user"];
    user["id"] = id;
    user["email"] = email.toStdString();
    user["username"] = username.isEmpty() ? Json(nullptr) : Json(username.toStdString());
    const std::string code = "NEW" + std::to_string(1000 + n);
    user["code"] = code;
    user["referral_code"] = code;
    user["created_at"] = now;
    user["updated_at"] = now;
    if (guest) {
        user["role"] = "guest";
        user["status"] = "guest"; // the app tells guests by their status
        // A trial with a usage cap, so a guest's dashboard has something to show.
        if (const auto trial = m_state.find("guest_account"); trial != m_state.end() && trial->is_object())
            for (const auto &[key, value] : trial->items()) {
                // The membership is merged key by key, so template fields that the guest fixture
                // does not mention survive. Any other key replaces the template's value whole.
                if (key == "membership" && value.is_object())
                    account[key].update(value);
                else
                    account[key] = value;
            }
    }
    // These ids are written after the guest merge, so values from the guest fixture cannot replace
    // them and two guests do not end up sharing a membership or wallet id.
    account["membership"]["id"] = "m-" + std::to_string(1000 + n);
    account["membership"]["updated_at"] = now;
    account["wallet"]["wallet_id"] = "w-" + std::to_string(1000 + n);
    account["balance"]["id"] = account["wallet"]["wallet_id"];
    account["referral_code"]["id"] = 5000 + n;
    account["referral_code"]["code"] = code;
    // The sign-in data sits at the top level of the account, beside "user", and is written only
    // when given. A guest therefore has no "password" key, which login() and deleteAccount()
    // insist on.
    if (!email.isEmpty())
        account["email"] = email.toStdString();
    if (!username.isEmpty())
        account["username"] = username.toStdString();
    if (!password.isEmpty())
        account["password"] = password.toStdString();
    return account;
}

// Looks the device up by serial, so signing in again from the same machine adds no second entry. A
// known device is returned as it is: a new name or system in the body does not update it. The
// pointer leads into the account's own list and may dangle once that list grows.
Json *FakeBackend::deviceFor(Json &account, const Json &body)
{
    const std::string serial = str(body, "serial");
    if (serial.empty())
        return nullptr;
    Json &devices = account["devices"]["devices"];
    if (Json *known = findBy(devices, "serial", serial))
        return known;
    const std::string now = isoNow();
    devices.push_back({{"id", "d-" + std::to_string(5000 + next("device"))},
                       {"user_id", account["user"]["id"]},
                       {"name", str(body, "name")},
                       {"serial", serial},
                       {"system", str(body, "system")},
                       {"created_at", now},
                       {"updated_at", now}});
    return &devices.back();
}

// A registration from a guest's device upgrades that guest in place, as the real service does:
// the same user, membership (the trial), wallet and devices, now under a sign-in of its own.
Json *FakeBackend::upgradeGuestOf(const QString &serial, const QString &email, const QString &username, const QString &password)
{
    // A guest registered without a serial is stored with an empty "guest_serial", so an empty
    // serial could match a stranger's account here.
    if (serial.isEmpty())
        return nullptr;
    Json *guest = nullptr;
    for (Json &account : m_state["accounts"])
        if (str(account, "guest_serial") == serial.toStdString())
            guest = &account;
    if (!guest)
        return nullptr;
    // Role and status come from the same template that newAccount() starts from, with "member" and
    // "active" as fallbacks, so an upgraded guest looks like a freshly registered member.
    const Json &fresh = m_state["new_account"]["user"];
    Json &user = (*guest)["user"];
    user["role"] = fresh.value("role", Json("member"));
    user["status"] = fresh.value("status", Json("active"));
    user["email"] = email.toStdString();
    user["username"] = username.isEmpty() ? Json(nullptr) : Json(username.toStdString());
    user["updated_at"] = isoNow();
    // Without this key the machine no longer leads to the account: a later guest registration with
    // the same serial creates a new guest instead of handing out the member's account.
    guest->erase("guest_serial");
    guest->erase("username"); // the guest's own name signs nobody in
    if (!email.isEmpty())
        (*guest)["email"] = email.toStdString();
    if (!username.isEmpty())
        (*guest)["username"] = username.toStdString();
    (*guest)["password"] = password.toStdString();
    // The user id has not changed and the token table is not touched, so tokens issued to the
    // guest now belong to the upgraded account.
    return guest;
}

// The filled fields choose the branch: none means a guest, a username without an email needs just
// a password, and the rest goes by email with a code. Each branch leaves target pointing into the
// state's accounts, and the shared tail then adds the device and issues the token.
TestReply FakeBackend::registerAccount(Call &c)
{
    // Email and username are trimmed, but the password is not, so spaces around it count.
    const QString email = QString::fromStdString(str(c.body, "email")).trimmed();
    const QString username = QString::fromStdString(str(c.body, "username")).trimmed();
    const QString password = QString::fromStdString(str(c.body, "password"));
    const QString serial = QString::fromStdString(str(c.body, "serial"));
    Json *target = nullptr;

    // A body with only a password is no guest request. It falls through to the email branch and is
    // refused with 400 because the empty address has no "@".
    if (email.isEmpty() && username.isEmpty() && password.isEmpty()) {
        // Guest: the same machine gets its guest account back.
        for (Json &account : m_state["accounts"]) {
            if (!serial.isEmpty() && str(account, "guest_serial") == serial.toStdString())
                target = &account;
        }
        if (!target) {
            Json account = newAccount({}, QStringLiteral("guest-%1").arg(next("guest")), {}, true);
            account["guest_serial"] = serial.toStdString();
            m_state["accounts"].push_back(std::move(account));
            // The pointer is taken after the push, since growing the array can move its elements.
            target = &m_state["accounts"].back();
        }
    } else if (!username.isEmpty() && email.isEmpty()) {
        if (account(username))
            return failure(409, 409, "Username already taken");
        if (password.isEmpty())
            return failure(400, 400, "Password required");
        target = upgradeGuestOf(serial, {}, username, password);
        if (!target) {
            m_state["accounts"].push_back(newAccount({}, username, password, false));
            target = &m_state["accounts"].back();
        }
    } else {
        if (!email.contains(QLatin1Char('@')))
            return failure(400, 400, "Invalid email address");
        if (account(email))
            return failure(409, 409, "Email already registered");
        if (password.isEmpty())
            return failure(400, 400, "Password required");
        // A missing code gives 401 and a wrong one 400, so a client can tell "ask for the code"
        // from "ask again". No mail leaves here: the expected code is read from the state's
        // "codes".
        if (!has(c.body, "code"))
            return failure(401, 401, "Verification required: a code was sent to " + email.toStdString());
        if (str(c.body, "code") != str(m_state["codes"], "register"))
            return failure(400, 400, "Invalid verification code");
        target = upgradeGuestOf(serial, email, username, password);
        if (!target) {
            m_state["accounts"].push_back(newAccount(email, username, password, false));
            target = &m_state["accounts"].back();
        }
        if (has(c.body, "referrer"))
            (*target)["user"]["referrer"] = str(c.body, "referrer");
    }

    const QString userId = QString::fromStdString(str((*target)["user"], "id"));
    // The user object carries a copy of the current device with a few extra fields. Without a
    // serial there is no device, and "device" stays as it was.
    if (Json *device = deviceFor(*target, c.body))
        (*target)["user"]["device"] = {{"id", (*device)["id"]},
                                       {"name", (*device)["name"]},
                                       {"serial", (*device)["serial"]},
                                       {"system", (*device)["system"]},
                                       {"status", "active"},
                                       {"address", "127.0.0.1"},
                                       {"user_id", userId.toStdString()},
                                       {"created_at", (*device)["created_at"]},
                                       {"updated_at", (*device)["updated_at"]}};
    const QString token = newToken(userId, serial);
    return ok({{"id", "at-" + std::to_string(next("auth"))}, {"token", token.toStdString()}}, "Registration successful");
}

// The email field wins when both are present. Either value goes through the same account() lookup,
// and an unknown account gets the same 401 as a wrong password.
TestReply FakeBackend::login(Call &c)
{
    const QString identifier = QString::fromStdString(has(c.body, "email") ? str(c.body, "email") : str(c.body, "username"));
    Json *target = account(identifier);
    if (!target || !has(*target, "password") || str(*target, "password") != str(c.body, "password"))
        return failure(401, 401, "Invalid credentials");
    // Called for its side effect alone: a first sign-in from this serial adds the device to the
    // account.
    deviceFor(*target, c.body);
    const QString token =
        newToken(QString::fromStdString(str((*target)["user"], "id")), QString::fromStdString(str(c.body, "serial")));
    return ok({{"id", "at-" + std::to_string(next("auth"))}, {"token", token.toStdString()}}, "Login successful");
}

// Nothing is written until the account, the code and the new password have all passed, so a
// refused reset leaves the old password in force. A missing code is 401, a wrong one 400.
TestReply FakeBackend::resetPassword(Call &c)
{
    Json *target = account(QString::fromStdString(str(c.body, "email")));
    if (!target)
        return notFound("User");
    if (!has(c.body, "code"))
        return failure(401, 401, "Verification code required");
    if (str(c.body, "code") != str(m_state["codes"], "reset"))
        return failure(400, 400, "Invalid verification code");
    if (str(c.body, "password").empty())
        return failure(400, 400, "Password required");
    (*target)["password"] = str(c.body, "password");
    Json *device = deviceFor(*target, c.body);
    const QString token =
        newToken(QString::fromStdString(str((*target)["user"], "id")), QString::fromStdString(str(c.body, "serial")));
    // The id is the device's when the body named a serial, for example d-5003, and otherwise the
    // user's, such as u-1007.
    return ok({{"token", token.toStdString()}, {"id", device ? (*device)["id"] : (*target)["user"]["id"]}},
              "Password reset successful");
}

TestReply FakeBackend::deleteAccount(Call &c)
{
    const bool byEmail = has(c.body, "email");
    Json *target = account(QString::fromStdString(byEmail ? str(c.body, "email") : str(c.body, "username")));
    if (!target)
        return notFound("User");
    if (!has(*target, "password") || str(*target, "password") != str(c.body, "password"))
        return failure(401, 401, "Invalid credentials");
    // Deleting by email takes a code on top of the password, while deleting by username needs the
    // password alone.
    if (byEmail) {
        if (!has(c.body, "code"))
            return failure(401, 401, "Verification required: a code was sent to " + str(c.body, "email"));
        if (str(c.body, "code") != str(m_state["codes"], "delete"))
            return failure(400, 400, "Invalid verification code");
    }
    // The id is copied out first because target no longer points at this account once it is
    // erased, and the token sweep below still needs it.
    const std::string userId = str((*target)["user"], "id");
    Json &accounts = m_state["accounts"];
    for (auto it = accounts.begin(); it != accounts.end(); ++it) {
        if (str((*it)["user"], "id") == userId) {
            accounts.erase(it);
            break;
        }
    }
    Json &tokens = m_state["tokens"];
    // Removes each token of the deleted user, so its sessions on other devices end as well.
    // erase() returns the following iterator, which is why the loop header does not advance.
    for (auto t = tokens.begin(); t != tokens.end();)
        t = str(*t, "user_id") == userId ? tokens.erase(t) : std::next(t);
    return ok({{"deleted", true}}, "Account deleted");
}

} // namespace tv::test
