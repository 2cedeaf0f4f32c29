#ifndef SOLVANE_H
#define SOLVANE_H
/*
 * libsolvane: the networking core library that runs the tunnel service.
 *
 * Conventions of this interface:
 *  - Texts are NUL-terminated UTF-8.
 *  - A function answering `char *` as its "error result" answers NULL on success, else a text
 *    describing the failure.
 *  - Every text the library hands out belongs to the caller, who copies it and then releases it
 *    with FreeString. Texts passed in stay the caller's; the library copies what it keeps.
 *  - The last failure is also kept process-wide: LibsolvaneGetLastError reads it and
 *    ClearServiceError forgets it.
 *  - Every function may be called from any thread.
 */
#include <stdbool.h>
#include <stdint.h>

#if defined(SOLVANE_BUILDING)
#define SOLVANE_API __attribute__((visibility("default")))
#else
#define SOLVANE_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Services the library does not reach on its own: the caller fills this record and passes its
 * address to NewService. The library keeps that address until ServiceClose of the service, so
 * the record must stay alive and unmoved until then.
 *
 * Every function field may be NULL (the library then does without). A `const char *` argument
 * is owned by the library and valid only during the call; it may be NULL. A `char *` result is
 * allocated with malloc by the callee, handed over to the library (which frees it), or NULL.
 * The record carries no context pointer: callbacks find their own object themselves.
 * Callbacks run on the library's threads, several at a time.
 */
typedef struct PlatformInterface {
    /* Flags the library interprets. */
    int32_t underNetworkExtension;
    int32_t includeAllNetworks;
    int32_t useProcFS;
    int32_t usePlatformAutoDetectInterfaceControl;

    /* One or more log lines of the service. */
    void (*writeLog)(const char *message);
    /* Owner (uid) of a connection, or -1 when unknown. */
    int32_t (*findConnectionOwner)(int32_t ipProtocol, const char *sourceAddress, int32_t sourcePort,
                                   const char *destinationAddress, int32_t destinationPort);
    char *(*packageNameByUid)(int32_t uid);
    int32_t (*uidByPackageName)(const char *packageName);
    /* Start/stop reporting the default interface through LibsolvaneUpdateDefaultInterface for
     * the given service. 0 on success. */
    int32_t (*startInterfaceMonitor)(int64_t serviceId);
    int32_t (*stopInterfaceMonitor)(int64_t serviceId);
    /* Keeps a socket of the service (its way to its node) off the tunnel, on the default
     * interface's route; 0 on success. Used when flag 4 is set. */
    int32_t (*autoDetectInterfaceControl)(int32_t fd);
    void (*sendNotification)(const char *notification);
    /* Wi-Fi state as JSON text, or NULL when unknown. */
    char *(*readWifiState)(void);
    void (*clearDnsCache)(void);
    /* Network interfaces as JSON text, or NULL when unknown. */
    char *(*getInterfaces)(void);
} PlatformInterface;

/* Forgets the last failure. */
SOLVANE_API void ClearServiceError(void);

/* Prepares the library for a start: the base (read-only resources), working and temporary
 * directories. May be called again for a later start; the newest paths hold.
 * `debug` nonzero turns on verbose diagnostics; pass 0 as `reserved`. Error result. */
SOLVANE_API char *Setup(const char *basePath, const char *workingPath, const char *tempPath, int32_t debug, int32_t reserved);

/* Sends the process's standard error to the file at `path` (created, appended to). Error result. */
SOLVANE_API char *RedirectStderr(const char *path);

/* Nonzero: keep the library's memory use low (for hosts with a tight memory budget). */
SOLVANE_API void SetMemoryLimit(int32_t enabled);

/* Derives the tunnel interface options (JSON) from a configuration. `platformDefaults` nonzero
 * fills options the configuration leaves open with this platform's defaults. On success
 * *options receives the text (caller releases it) or stays NULL when the configuration has no
 * tunnel. Error result. */
SOLVANE_API char *GetTunnelOptions(const char *config, int32_t platformDefaults, char **options);

/* Releases a text that the library handed out. NULL is ignored. */
SOLVANE_API void FreeString(char *text);

/* Creates a service for a configuration over the tunnel descriptor `tunFd`. Answers its
 * identifier (1 or more); below 1 means failure, described by LibsolvaneGetLastError. */
SOLVANE_API int64_t NewService(const char *config, int32_t tunFd, PlatformInterface *platform);

/* The last failure as a text (caller releases it), or NULL when there is none. */
SOLVANE_API char *LibsolvaneGetLastError(void);

/* Starts a created service. Error result. */
SOLVANE_API char *ServiceStart(int64_t serviceId);

/* Closes a service and releases everything it holds; its platform record is no longer used
 * afterwards. Error result. */
SOLVANE_API char *ServiceClose(int64_t serviceId);

/* The host is about to sleep / has woken. */
SOLVANE_API void ServicePause(int64_t serviceId);
SOLVANE_API void ServiceWake(int64_t serviceId);

/* Whether the service wants the Wi-Fi state (readWifiState) to work well. */
SOLVANE_API bool ServiceNeedWIFIState(int64_t serviceId);

/* Reports the default network interface of a service: its name and index, and whether it is
 * expensive or constrained (0 or 1). No interface: "", -1, 0, 0. */
SOLVANE_API void LibsolvaneUpdateDefaultInterface(int64_t serviceId, const char *interfaceName, int32_t interfaceIndex,
                                                  int32_t isExpensive, int32_t isConstrained);

#ifdef __cplusplus
}
#endif

#endif /* SOLVANE_H */
