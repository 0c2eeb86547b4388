// Blocking PAP check of a user name and password against one RADIUS server.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "hvxAsfPlatform.h"
#include "hvxRad.h"
#include "ssmLog.h"

#define HVX_RAD_MGMT_IP_FILE "/hvx/config/dynamic/ipAddr"

// Reads the first line of the file, below the platform's root path. The result is a static buffer
// that the next call clears, or null when the file can't be opened or is empty.
const char *hvxRadGetMgmtIpAddr(void)
{
    static char addr[256];
    memset(addr, 0, sizeof addr);
    char path[512];
    hvxAsfRootPath(HVX_RAD_MGMT_IP_FILE, path, sizeof path);
    FILE *f = fopen(path, "r");
    if (!f) {
        SSM_LOG(4, "Could not open file %s to read mgmtIpAddr from it - %s!", HVX_RAD_MGMT_IP_FILE,
                strerror(errno));
        return nullptr;
    }
    if (!fgets(addr, sizeof addr, f)) {
        SSM_LOG(4, "Could not read mgmt IP address from file %s - %s", HVX_RAD_MGMT_IP_FILE,
                strerror(errno));
        fclose(f);
        return nullptr;
    }
    fclose(f);
    // A file written with a trailing newline still names the address.
    size_t n = strlen(addr);
    while (n && (addr[n - 1] == '\n' || addr[n - 1] == '\r' || addr[n - 1] == ' ')) addr[--n] = 0;
    return addr;
}

// On success the caller owns *out and frees it with hvxRadFree; on an error the partial request is
// freed here and *out is not touched. nasIdentifier and localAddressText may be null, which leaves
// their attributes out.
int hvxRadFormPapRequest(tHvxRadMsg **out, uint8_t identifier, const char *userName,
                         const char *password, const char *secret, const char *nasIdentifier,
                         const char *localAddressText)
{
    if (!out || !userName || !password || !secret) return -4;
    tHvxRadMsg *req = nullptr;
    int rc = hvxRadCreateRequest(&req, HVX_RAD_CODE_ACCESS_REQUEST, identifier);
    if (rc != 0) {
        SSM_LOG(3, "Failed to create RADIUS request with retVal %d", rc);
        return rc;
    }
    if (nasIdentifier && (rc = hvxRadAddAttr(req, HVX_RAD_ATTR_NAS_IDENTIFIER,
                                             (int)strlen(nasIdentifier), nasIdentifier)) != 0) {
        SSM_LOG(3, "Failed to write RADIUS NASID attr with retVal %d", rc);
        goto fail;
    }
    if ((rc = hvxRadAddAttr(req, HVX_RAD_ATTR_USER_NAME, (int)strlen(userName), userName)) != 0) {
        SSM_LOG(3, "Failed to write RADIUS username attr with retVal %d", rc);
        goto fail;
    }
    if ((rc = hvxRadAddAttr(req, HVX_RAD_ATTR_USER_PASSWORD, (int)strlen(password), password)) != 0) {
        SSM_LOG(3, "Failed to write RADIUS passwd attr with retVal %d", rc);
        goto fail;
    }
    {
        struct in_addr a;
        // Text that is not an IPv4 address is treated like none: the request goes out without this
        // attribute.
        if (localAddressText && inet_aton(localAddressText, &a)) {
            uint8_t v[4];
            // Split by shifts with the top byte first, so the attribute is in network order on any
            // host; the number also serves the log line.
            uint32_t host = ntohl(a.s_addr);
            v[0] = (uint8_t)(host >> 24);
            v[1] = (uint8_t)(host >> 16);
            v[2] = (uint8_t)(host >> 8);
            v[3] = (uint8_t)host;
            if ((rc = hvxRadAddAttr(req, HVX_RAD_ATTR_NAS_IP_ADDRESS, 4, v)) != 0) {
                SSM_LOG(3, "Failed to write RADIUS NAS-IP-ADDR attribute with %08x", host);
                goto fail;
            }
        }
    }
    {
        // Service-Type is a 32-bit big-endian number; 6 is Administrative in RADIUS.
        static const uint8_t framed[4] = {0, 0, 0, 6};
        if ((rc = hvxRadAddAttr(req, HVX_RAD_ATTR_SERVICE_TYPE, 4, framed)) != 0) {
            SSM_LOG(3, "Failed to write RADIUS service-type attr with retVal %d", rc);
            goto fail;
        }
    }
    // Has to follow the last attribute, so that it works on the complete request.
    if ((rc = hvxRadProtectRequest(req, (const uint8_t *)secret, (int)strlen(secret))) != 0) {
        SSM_LOG(3, "Failed in hvxRadProtectRequest with retVal %d", rc);
        goto fail;
    }
    *out = req;
    return 0;
fail:
    hvxRadFree(req);
    return rc;
}

// Sets *handle on success only, and the caller then closes it. SOCK_DGRAM makes this UDP, so a
// successful connect does not show that a server is there; that appears only when an answer comes.
int connectToRadiusServer(tHvxAsfIpc **handle, const char *serverHost, int port,
                          const char *localAddressText)
{
    if (!handle || !serverHost) return -1;
    tHvxAsfIpc *h = hvxAsfIpcOpenWithLocalAddr(HVX_ASF_IPC_INET_LOCALADDR, SOCK_DGRAM, 0,
                                               localAddressText);
    if (!h) {
        SSM_LOG(3, "Failed in hvxAsfIpcOpen for %s:%d", serverHost, port);
        return -1;
    }
    if (hvxAsfIpcConnect(h, serverHost, port, -1) != 0) {
        SSM_LOG(3, "Failed to connect to %s:%d", serverHost, port);
        hvxAsfIpcClose(h);
        return -1;
    }
    *handle = h;
    return 0;
}

// The request is neither changed nor freed, so the caller can send it again. A result of 0 or less
// means it was not sent.
int hvxSsmSendRadiusRequest(tHvxAsfIpc *handle, tHvxRadMsg *request)
{
    const uint8_t *bytes = nullptr;
    int len = hvxRadGetMsg(request, &bytes);
    if (len <= 0) {
        SSM_LOG(3, "Failed to send request of len %d", len);
        return len;
    }
    int rc = hvxAsfIpcSend(handle, bytes, len);
    if (rc <= 0) SSM_LOG(3, "Failed to send RADIUS request of len %d due to error code %d", len, rc);
    return rc;
}

int readRadiusResponse(tHvxAsfIpc *handle, const tHvxRadMsg *request, const char *secret,
                       tHvxRadMsg **response)
{
    // Room for the largest answer RADIUS allows.
    tHvxAsfPacket *p = nullptr;
    int rc = hvxAsfPacketAllocateExplicit(&p, HVX_RAD_MAX_PKT_LEN, 0);
    if (rc != 0) return rc;
    rc = hvxAsfPacketRecvIpc(p, handle);
    if (rc <= 0) {
        SSM_LOG(3, "Cannot read response from RADIUS server - %s", strerror(errno));
        hvxAsfPacketFree(p);
        // Zero bytes received must not be returned as 0, which means success here.
        return rc < 0 ? rc : -1;
    }
    tHvxRadMsg *resp = nullptr;
    // Once this succeeds the packet belongs to the response, so later paths free the response
    // alone.
    rc = hvxRadCreateResponse(&resp, p);
    if (rc != 0) {
        SSM_LOG(3, "Cannot parse response from RADIUS server. retVal=%d", rc);
        hvxAsfPacketFree(p);
        return -3;
    }
    // Ties the answer to this request and the shared secret; until it passes, nothing in the
    // answer may be used.
    rc = hvxRadVerifyResponse(resp, request, (const uint8_t *)secret, (int)strlen(secret));
    if (rc != 0) {
        SSM_LOG(3, "Received invalid RADIUS response that will be ignored. (Check the shared secret.)");
        hvxRadFree(resp);
        return rc;
    }
    *response = resp;
    return 0;
}

// Returns 0 with a verified response, HVX_RAD_RC_TIMEOUT when the time is used up, or -1 when
// waiting itself fails. An answer that can't be read or verified is dropped and the wait goes on,
// so a stray datagram can't end the attempt.
int waitForRadiusResponse(tHvxAsfIpc *handle, int timeoutSeconds, const tHvxRadMsg *request,
                          const char *secret, tHvxRadMsg **response)
{
    long remaining = (long)timeoutSeconds * 1000;
    if (remaining <= 0) return HVX_RAD_RC_TIMEOUT;
    while (remaining > 0) {
        struct timeval start, now;
        gettimeofday(&start, nullptr);
        // Cleared so that an old EINTR is not mistaken for an interruption when the check returns
        // 0.
        errno = 0;
        int rc = hvxAsfIpcCheck(handle, (int)remaining);
        if (rc == 1) {
            if (readRadiusResponse(handle, request, secret, response) == 0) return 0;
        } else if (rc == 0) {
            // An interrupted wait also yields 0; it is no timeout, and the loop continues with the
            // time left.
            if (errno != EINTR && errno != EAGAIN) {
                SSM_LOG(6, "Timed out waiting for RADIUS response");
                return HVX_RAD_RC_TIMEOUT;
            }
        } else {
            SSM_LOG(4, "Cannot wait for RADIUS response due to %s", strerror(errno));
            return -1;
        }
        gettimeofday(&now, nullptr);
        // The microsecond part may be negative and still add up: from 10.9 s to 12.1 s is 2000 -
        // 800 = 1200 ms, which leaves 3800 of 5000.
        remaining -= (now.tv_sec - start.tv_sec) * 1000 + (now.tv_usec - start.tv_usec) / 1000;
    }
    return HVX_RAD_RC_TIMEOUT;
}

// Blocks for up to (retries + 1) times the timeout: 2 retries at 5 seconds take about 15. Returns
// 0 for accepted, HVX_RAD_RC_REJECTED, HVX_RAD_RC_TIMEOUT or -1. *response is set for accepted and
// rejected alike, and the caller then owns it.
int hvxRadCheckPapPasswd(const char *userName, const char *password, const char *serverHost,
                         int port, const char *secret, int timeoutSeconds, int retries,
                         const char *nasIdentifier, tHvxRadMsg **response)
{
    if (!userName || !password || !serverHost || !secret || !response) return -1;
    // May be null; the check then goes on without a NAS-IP-Address.
    const char *local = hvxRadGetMgmtIpAddr();
    int id = hvxRadNextId();
    if (id < 0) return -1;
    tHvxRadMsg *req = nullptr;
    // Formed once and resent unchanged with the same identifier, so a late answer to an earlier
    // try still verifies.
    if (hvxRadFormPapRequest(&req, (uint8_t)id, userName, password, secret, nasIdentifier, local) != 0)
        return -1;
    tHvxAsfIpc *h = nullptr;
    if (connectToRadiusServer(&h, serverHost, port, local) != 0) {
        hvxRadFree(req);
        return -1;
    }
    int result = HVX_RAD_RC_TIMEOUT;
    while (retries >= 0) {
        // A failed send is just logged; the wait follows all the same and the try counts.
        if (hvxSsmSendRadiusRequest(h, req) <= 0)
            SSM_LOG(4, "Failed to send RADIUS request with ID %d to %s:%d", id, serverHost, port);
        SSM_LOG(7, "Call waitForRadiusResponse function, timeout %d", timeoutSeconds);
        tHvxRadMsg *resp = nullptr;
        int rc = waitForRadiusResponse(h, timeoutSeconds, req, secret, &resp);
        if (rc == 0) {
            // Codes other than Access-Accept count as a rejection, an Access-Challenge too, since
            // this check has no second round.
            result = hvxRadGetCode(resp) == HVX_RAD_CODE_ACCESS_ACCEPT ? 0 : HVX_RAD_RC_REJECTED;
            SSM_LOG(6, "RADIUS server %s:%d %s user %s", serverHost, port,
                    result == 0 ? "ACCEPTED" : "REJECTED", userName);
            *response = resp;
            break;
        }
        // A failed wait ends the attempts at once, while a timeout moves on to the next try.
        if (rc == -1) {
            SSM_LOG(6, "retVal=%d communicating with RADIUS server %s:%d for user %s", rc,
                    serverHost, port, userName);
            result = -1;
            break;
        }
        SSM_LOG(4, "Communication attempt failed with RADIUS server %s:%d. %d retries remaining.",
                serverHost, port, retries);
        retries--;
    }
    hvxRadFree(req);
    hvxAsfIpcClose(h);
    return result;
}
