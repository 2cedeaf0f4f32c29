// A feature that writes the shared client's token: the check must name it.
void prepare(ApiClient &client, QString token) { client.setToken(token); }
