// Commit of the settings to the daemons and reset to the factory files.
#include <vector>

#include "hvxAsfMisc.h"
#include "hvxSdkInternal.h"

using namespace hvxsdk;

namespace {

tHvxSdkRc sendBare(uint32_t programId, tHvxSdkRc failCode, uint16_t type, bool *notRunning = nullptr)
{
    uint8_t msg[4];
    hvxAsfPut16(hvxAsfPut16(msg, type), sizeof msg);
    return request(programId, failCode, msg, sizeof msg, nullptr, 0, nullptr, notRunning);
}

// One daemon's commit. A daemon that is not running is only logged: 0, it
// reads the files when it starts. Any other commit that was not sent, or
// whose taking was not shown, gives failCode: the daemon runs on without it.
tHvxSdkRc commitTo(uint32_t programId, tHvxSdkRc failCode, uint16_t type, const char *daemon)
{
    bool notRunning = false;
    if (sendBare(programId, failCode, type, &notRunning) == HVX_SDK_RC_SUCCESS)
        return HVX_SDK_RC_SUCCESS;
    SDKLOG(3, "Commit request to the %s %s", daemon, notRunning ? "not sent: it is not running" : "failed");
    return notRunning ? HVX_SDK_RC_SUCCESS : failCode;
}

} // namespace

extern "C" tHvxSdkRc sendRadCommitGlobalReq(uint16_t type)
{
    return sendBare(port, HVX_SDK_RC_VEM_REQUEST_FAILED, type);
}

extern "C" tHvxSdkRc sendAuthCommitGlobalReq(uint16_t type)
{
    return sendBare(authPort, HVX_SDK_RC_AA_REQUEST_FAILED, type);
}

extern "C" tHvxSdkRc hvxSdkCommitRadio(void)
{
    return commitTo(port, HVX_SDK_RC_VEM_REQUEST_FAILED, eVEM_NM_RAD_COMMIT_GLOBAL_REQ, "radio manager");
}

extern "C" tHvxSdkRc hvxSdkCommitAll(void)
{
    {
        DictFile f(SdkFile::AaConf);
        if (f.load() != HVX_SDK_RC_SUCCESS)
            return HVX_SDK_RC_CONFIG_FILE_READ_ERROR;
        int open = 0, wpa = 0, wep = 0, dynWep = 0;
        if (!f.requireBool("openAccessEnabled", &open, "Unable to read openAccessEnabled dictionary") ||
            !f.requireBool("wpaEnabled", &wpa, "Unable to read wpaEnabled from dictionary") ||
            !f.requireBool("wepEnabled", &wep, "Unable to read wepEnabled from dictionary"))
            return HVX_SDK_RC_DICT_READ_ERROR;
        if (!f.getBool("dynamicWepEnabled", &dynWep)) {
            SDKLOG(4, "Unable to read dynamicWepEnabled from dictionary, set to 0");
            dynWep = 0;
        }
        if (!open && !wpa && !dynWep && !wep) {
            SDKLOG(3, "No security mode set");
            return HVX_SDK_RC_NO_SECURITY_MODE;
        }
        int radiusCount = 0;
        numCfgRadiusServers(f.dict(), &radiusCount);
        if (wpa) {
            int authType = 0, encType = 0, mixed = 0;
            if (!f.getInt("wpaAuthTypes", &authType)) {
                SDKLOG(3, "Unable to read wpaAuthTypes from dictionary");
                return HVX_SDK_RC_AUTH_TYPE_NOT_SET;
            }
            if (!f.getInt("wpaEncTypes", &encType)) {
                SDKLOG(3, "Unable to read wpaEncTypes from dictionary");
                return HVX_SDK_RC_ENC_TYPE_NOT_SET;
            }
            if (!f.getInt("mixedIeMode", &mixed))
                SDKLOG(4, "Unable to read mixedIeMode from dictionary, set to 1");
            if (authType == 1 && !f.has("wpaPsk")) {
                SDKLOG(3, "Unable to read wpaPsk from dictionary");
                return HVX_SDK_RC_PSK_NOT_SET;
            }
            if (authType == 0 && !isAnyRadiusServerConfigured(f.dict(), radiusCount)) {
                SDKLOG(3, "No RADIUS servers have been configured");
                return HVX_SDK_RC_NO_RADIUS_SERVERS;
            }
        }
        if (dynWep && !isAnyRadiusServerConfigured(f.dict(), radiusCount)) {
            SDKLOG(3, "No RADIUS servers have been configured");
            return HVX_SDK_RC_NO_RADIUS_SERVERS;
        }
    }
    // The agent first, so it has reset before the radio manager brings the
    // radios up again; the radio manager is told whatever the agent did.
    tHvxSdkRc agent = commitTo(authPort, HVX_SDK_RC_AA_REQUEST_FAILED, eZAQ_NM_AUTH_COMMIT_GLOBAL_REQ,
                               "authentication agent");
    tHvxSdkRc radio = commitTo(port, HVX_SDK_RC_VEM_REQUEST_FAILED, eVEM_NM_RAD_COMMIT_GLOBAL_REQ, "radio manager");
    return agent != HVX_SDK_RC_SUCCESS ? agent : radio;
}

extern "C" tHvxSdkRc hvxSdkResetToDefaults(void)
{
    static const struct {
        const char *factory;
        const char *working;
    } kCopies[] = {{"/etc/vemDefaults.orig", "/var/vemDefaults"}, {"/etc/1x.conf.orig", "/var/1x.conf"}};
    // The radio manager and the agent must not start from files of two
    // configurations: both factory copies are read before either working file
    // changes, and the first working file is put back when the second cannot
    // be written.
    std::vector<char> factory[2];
    KeptFile firstBefore(rootedPath(kCopies[0].working));
    tHvxSdkRc rc = HVX_SDK_RC_SUCCESS;
    for (int i = 0; i < 2 && rc == HVX_SDK_RC_SUCCESS; i++) {
        if (!readWholeFile(rootedPath(kCopies[i].factory), factory[i])) {
            SDKLOG(3, "Failed to copy configuration file %s", kCopies[i].working);
            rc = HVX_SDK_RC_CONFIG_FILE_COPY_FAILED;
        }
    }
    if (rc == HVX_SDK_RC_SUCCESS && !firstBefore.keep()) {
        SDKLOG(3, "Failed to copy configuration file %s", kCopies[0].working);
        rc = HVX_SDK_RC_CONFIG_FILE_COPY_FAILED;
    }
    for (int i = 0; i < 2 && rc == HVX_SDK_RC_SUCCESS; i++) {
        if (!replaceFile(rootedPath(kCopies[i].working), factory[i])) {
            SDKLOG(3, "Failed to copy configuration file %s", kCopies[i].working);
            rc = HVX_SDK_RC_CONFIG_FILE_COPY_FAILED;
            if (i == 1 && !firstBefore.putBack())
                SDKLOG(3, "Unable to put back VEM Defaults file %s", rootedPath(kCopies[0].working).c_str());
        }
    }
    for (auto &bytes : factory)
        wipeBytes(bytes);
    return rc;
}
