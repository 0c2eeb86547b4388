/* Readers of /var/vemDefaults: node keys into the node context, radio keys
 * into a radio context, with the regulatory class and 802.11d triplets. */
#ifndef HVX_VEM_DEFAULTS_H
#define HVX_VEM_DEFAULTS_H

#include <stdint.h>

#include "hvxVemCommon.h"

/* Limits, record shapes and reader functions that carry settings from the defaults file into the
   node and radio contexts. HVX_VEM_RAD_INT_KEYS keeps the field, key text and default of a setting
   together, so each expansion of the list covers the same settings; through
   HVX_VEM_DECLARE_INT_FIELD the beaconPeriod entry becomes "int32_t beaconPeriod;" and its key and
   100 are dropped. The values steer later work: checkStaAdmission, for one, reads numSsid,
   ssidTable and adminDot11bStaFlag from the radio context. The functions have C linkage, so C and
   C++ sources can share them. */
#define HVX_VEM_DEFAULTS_FILE "/var/vemDefaults"
/* Capacity of ssidTable in the radio context. checkStaAdmission clamps numSsid to this number
   before it walks the table, so a count of 6 would still have it look at entries 0 to 3 only. */
#define HVX_VEM_MAX_SSIDS 4
/* Upper bound of one triplet list, applied separately to countryInfo24 and countryInfo5. A triplet
   has three one-byte members, so a full list holds 90 bytes of triplets beside its count. */
#define HVX_VEM_MAX_TRIPLETS 30
/* Bound of channelList, whose used length stands in numChannelList; code that walks the list must
   go by that count and not by this capacity. */
#define HVX_VEM_MAX_CHANNEL_LIST 64
/* Number of rows of edcaParams, so valid first indexes are 0 to 15. Rows and row length are close
   in value but not interchangeable. */
#define HVX_VEM_NUM_EDCA 16
/* Bytes in each row of edcaParams, with valid second indexes 0 to 16. With 16 rows the table takes
   16 x 17 = 272 bytes in the radio context. */
#define HVX_VEM_EDCA_LEN 17

/* One SSID of a radio's table. */
typedef struct tHvxVemSsidEntry {
    /* Number of bytes of ssid in use, at most 32. checkStaAdmission compares it with the length
       the station sent before it compares bytes, so an entry "lab" of length 3 does not match a
       station asking for "lab2" of length 4. */
    uint8_t ssidLen;
    /* There is no room for a terminator when all 32 bytes are used, so this must be handled with
       ssidLen and not as a C string. An entry that begins with the three bytes "Any" makes
       checkStaAdmission accept whatever SSID the station names. */
    uint8_t ssid[32];
    uint16_t ssidWord1; /* 128 for the configured SSID */
    uint16_t ssidWord2; /* 0 */
} tHvxVemSsidEntry;

/* One IEEE 802.11d country-information triplet. */
typedef struct tHvxVemTriplet {
    /* Lowest channel number of the run, and the one numChannels counts from. */
    uint8_t firstChannel;
    /* A count of channels, not the last channel number. In the 2.4 GHz band a run from 1 with 11
       channels ends at 1 + 11 - 1 = 11; in the 5 GHz band neighbouring 20 MHz channels are four
       numbers apart, so 36 with 4 channels means 36, 40, 44 and 48. */
    uint8_t numChannels;
    /* Transmit power limit in dBm, as 802.11d defines it; signed, so limits below 0 dBm can be
       held. */
    int8_t maxPower;
} tHvxVemTriplet;

/* The radio's integer keys that apply to every radio, as
 * X(field, "key", default): the radio context holds one int32_t field of
 * each name (the machines' header may declare them with this list). */
#define HVX_VEM_RAD_INT_KEYS(X)                                                                                        \
    X(radioMaxStations, "radioMaxStations", 254)                                                                       \
    X(chanOverlapFlag, "chanOverlapFlag", 0)                                                                           \
    X(radioBssType, "radioBssType", 0)                                                                                 \
    X(radioProprietaryExt, "radioProprietaryExt", 1)                                                                   \
    X(suppressSSIDFlag, "suppressSSIDFlag", 0)                                                                         \
    X(adminDot11bStaFlag, "adminDot11bStaFlag", 1)                                                                     \
    X(radioStandardExt, "radioStandardExt", 1)                                                                         \
    X(concatenationMode, "concatenationMode", 0)                                                                       \
    X(compressionMode, "compressionMode", 0)                                                                           \
    X(channelBondingMode, "channelBondingMode", 1)                                                                     \
    X(reverseFcsFlag, "reverseFcsFlag", 0)                                                                             \
    X(stdBlockAckMode, "stdBlockAckMode", 0)                                                                           \
    X(spectrumManagementFlag, "spectrumManagementFlag", 0)                                                             \
    X(radarDetectFlag, "radarDetectFlag", 0)                                                                           \
    X(radarDetectTimeout, "radarDetectTimeout", 62000)                                                                 \
    X(radarAgeTimeout, "radarAgeTimeout", 1800)                                                                        \
    X(localPowerConstraint, "localPowerConstraint", 0)                                                                 \
    X(dtimFactor, "dtimFactor", 1)                                                                                     \
    X(ERPFlag, "ERPFlag", 1)                                                                                           \
    X(QoSFlag, "QoSFlag", 1)                                                                                           \
    X(QoSType, "QoSType", 0)                                                                                           \
    X(energyDetectTh, "energyDetectTh", 85)                                                                            \
    X(deferTh, "deferTh", 0)                                                                                           \
    X(ackMode, "ackMode", 0)                                                                                           \
    X(shortPreambleFlag, "shortPreambleFlag", 0)                                                                       \
    X(wmeEnabledFlag, "wmeEnabledFlag", 1)                                                                             \
    X(edcaProfile, "edcaProfile", 0)                                                                                   \
    X(dynamicProfileSelection, "dynamicProfileSelection", 0)                                                           \
    X(periodicDfsFlag, "periodicDfsFlag", 1)                                                                           \
    X(periodicDfsTmr, "periodicDfsTmr", 1)                                                                             \
    X(periodicMeasFlag, "periodicMeasFlag", 1)                                                                         \
    X(involveSTAs, "involveSTAs", 0)                                                                                   \
    X(scanType, "scanType", 0)                                                                                         \
    X(longChannelScanPeriodicity, "longChannelScanPeriodicity", 50)                                                    \
    X(shortTermMeasPeriod, "shortTermMeasPeriod", 2400)                                                                \
    X(longTermAvgPeriod, "longTermAvgPeriod", 50000)                                                                   \
    X(shortChannelScanDuration, "shortChannelScanDuration", 60)                                                        \
    X(longChannelScanDuration, "longChannelScanDuration", 120)                                                         \
    X(measIndPeriodicity, "measIndPeriodicity", 5000)                                                                  \
    X(measMultiFactor, "measMultiFactor", 200)                                                                         \
    X(fragThPeriod, "fragThPeriod", 2000)                                                                              \
    X(rtsThPeriod, "rtsThPeriod", 2347)                                                                                \
    X(shortRetryLimit, "shortRetryLimit", 6)                                                                           \
    X(longRetryLimit, "longRetryLimit", 6)                                                                             \
    X(retryThreshold0, "retryThreshold0", 2)                                                                           \
    X(retryThreshold1, "retryThreshold1", 4)                                                                           \
    X(adminControlPolicy, "adminControlPolicy", 0)                                                                     \
    X(adminBandwidthFactor, "adminBandwidthFactor", 20)                                                                \
    X(beaconPeriod, "beaconPeriod", 100)                                                                               \
    X(dtimPeriod, "dtimPeriod", 1)                                                                                     \
    X(enchRatesFlag, "enchRatesFlag", 1)                                                                               \
    X(mimoFlag, "mimoFlag", 1)                                                                                         \
    X(rateAdaptType, "rateAdaptType", 0)                                                                               \
    X(propRateAdjustEnabled, "propRateAdjustEnabled", 1)                                                               \
    X(propRateAdjustPeriod, "propRateAdjustPeriod", 20)                                                                \
    X(nonHvxSingleAntEnabled, "nonHvxSingleAntEnabled", 0)                                                             \
    X(fixedRate, "fixedRate", 12)                                                                                      \
    X(broadcastRateAG, "broadcastRateAG", 12)                                                                          \
    X(broadcastRateG, "broadcastRateG", 2)                                                                             \
    X(broadcastRateB, "broadcastRateB", 2)                                                                             \
    X(cellSizeMaxPower, "cellSizeMaxPower", 27)                                                                        \
    X(pwrCapMinTxPower, "pwrCapMinTxPower", 27)                                                                        \
    X(pwrCapMaxTxPower, "pwrCapMaxTxPower", 27)                                                                        \
    X(dot11gProtection, "dot11gProtection", 0)                                                                         \
    X(dot11gShortPreamble, "dot11gShortPreamble", 0)                                                                   \
    X(dot11gShortSlotTime, "dot11gShortSlotTime", 0)                                                                   \
    X(countryCodeFlag, "countryCodeFlag", 0)

/* Declares the fields of the list above inside a structure. */
#define HVX_VEM_DECLARE_INT_FIELD(field, key, def) int32_t field;

/* Byte-list fields of the radio context the reader fills (beside the list
 * above): enchRates[3], dot11bRates[4], dot11gRates[8], dot11aRates[8],
 * edcaParams[16][17]; per-radio keys: adminStatus, cfgPersona,
 * channelSelectionType, configuredChannel, configuredSecondaryChannel,
 * bandType, numChannelList/channelList[64]; the SSID table numSsid and
 * ssidTable[HVX_VEM_MAX_SSIDS]; countryCode[3]; regClass;
 * countryInfo24 and countryInfo5 (count and triplets[30] each). */

#ifdef __cplusplus
extern "C" {
#endif

/* 0, or -1 when the file cannot be read (the caller decides what follows). */
int readNodeDefaults(tHvxVemNodeContext *node);
/* A result of -1 must be checked before the radio's values are used. Settings also decide when a
   radio is announced: rrmDeviceInd posts eNODE_RAD_UP for a new radio only if its settingsRead is
   set. */
int readRadDefaults(tHvxVemNodeContext *node, tHvxVemRadContext *radio);
/* Has no result to test; the outcome is left in the radio context. The country code must be in
   place before the call, because the class depends on it. */
void setRegulatoryClass(tHvxVemRadContext *radio);
/* Also reports nothing back. Neither list may grow past HVX_VEM_MAX_TRIPLETS, the size of its
   array, so code that adds a country with more runs has to raise that limit first. */
void buildCountryTriplets(tHvxVemRadContext *radio);

/* The regulatory class of a two-letter code (any case), and whether that
 * class forces band type 1. */
int vemRegClassOf(const char code[2], int *forceBand1);

#ifdef __cplusplus
}
#endif

#endif
