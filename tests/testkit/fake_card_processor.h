#pragma once
// A fake of the card processor's token endpoint on 127.0.0.1 (HTTPS with the shared test CA):
// POST "/v1/tokens" with a form-encoded card and "Authorization: Bearer <publishable key>".
//
//   FakeCardProcessor processor;
//   setCardProcessorBaseUrl(processor.origin());
//   ... the checkout's card payment ...
//   processor.lastForm()["card[number]"]
//
// Answers like the real service in shape: 200 {"id": "tok_...", "object": "token", "card": {...}}
// for a good card; 402 {"error": {"type": "card_error", "code", "message"}} for a declined one
// (kDeclinedCard), a failed Luhn check or a past expiry; 401 for a key without "pk_".
#include <map>
#include <optional>

#include <QString>

#include "testkit/test_https_server.h"

namespace tv::test {

// The processor's answer to one token request; `issued` counts the tokens made. The local
// backend serves the same answer next to the fake backend.
TestReply cardTokenReply(const TestRequest &request, int &issued);

class FakeCardProcessor {
public:
    static constexpr const char *kGoodCard = "4242424242424242";
    static constexpr const char *kDeclinedCard = "4000000000000002";
    static constexpr const char *kDeclinedMessage = "Your card was declined.";

    FakeCardProcessor();

    TestHttpsServer &server() { return m_server; }
    QString origin() const { return m_server.origin(); }
    // Replaces the answer to every token request.
    void setReply(const TestReply &reply);
    void clearReply();

    int tokenRequests() const { return int(m_server.requestsTo(QStringLiteral("/v1/tokens")).size()); }
    std::optional<TestRequest> lastRequest() const;
    // The fields of the last token request's form, decoded, in the order sent.
    std::vector<std::pair<QString, QString>> lastFormFields() const;
    std::map<QString, QString> lastForm() const;
    int tokensIssued() const { return m_issued; }

private:
    TestReply answer(const TestRequest &request);

    TestHttpsServer m_server;
    std::optional<TestReply> m_override;
    int m_issued = 0;
};

} // namespace tv::test
