// Every thread of the process starts here, Qt's own (network, host look-up pools) included, so
// the exit report can tell whether any started once the application was ending.
#include <dlfcn.h>
#include <pthread.h>

#include "foundation/app_ending.h"

extern "C" int pthread_create(pthread_t *thread, const pthread_attr_t *attributes, void *(*run)(void *), void *argument) noexcept
{
    using Create = int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);
    static const auto next = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    tv::AppEnding::noteStart(tv::AppEnding::Start::thread);
    return next(thread, attributes, run, argument);
}
