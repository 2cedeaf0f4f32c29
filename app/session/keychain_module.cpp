// The secret-store module: QtKeychain behind one entry that the token store loads on first use.
#include <qt6keychain/keychain.h>

#include "session/keychain_job.h"

extern "C" __attribute__((visibility("default"))) void tarnvale_start_keychain_job(const tv::KeychainRequest *request,
                                                                                   const tv::KeychainDone *done)
{
    using Kind = tv::KeychainRequest::Kind;
    QKeychain::Job *job = nullptr;
    if (request->kind == Kind::Read) {
        job = new QKeychain::ReadPasswordJob(request->service);
    } else if (request->kind == Kind::Write) {
        auto *write = new QKeychain::WritePasswordJob(request->service);
        write->setTextData(request->text);
        job = write;
    } else {
        job = new QKeychain::DeletePasswordJob(request->service);
    }
    job->setKey(request->key);
    job->setInsecureFallback(false);
    job->setAutoDelete(true); // also when the caller gave up waiting: it cleans up after itself
    const bool read = request->kind == Kind::Read;
    QObject::connect(job, &QKeychain::Job::finished, job, [answer = *done, read](QKeychain::Job *finished) {
        tv::KeychainAnswer out{finished->error(), finished->errorString(), {}};
        if (read && out.error == QKeychain::NoError)
            out.text = static_cast<QKeychain::ReadPasswordJob *>(finished)->textData();
        answer(out);
    });
    job->start();
}
