/* The radar-detected channel list: loaded once per radio, aged and saved
 * to /var/vemSavedRadarDetectList, looked up by channel. */
#include <stdio.h>
#include <string.h>

#include "hvxVemRadMisc.h"

namespace {

// Keeps a per-radio list of channels on which radar was detected and mirrors it to a text file. In
// memory each entry holds the tick of its detection; the file holds ages in seconds, which loading
// rebases on the current clock. Adding an entry looks the channel up to find its slot, stamps it
// and saves, and saving first drops the entries that have aged out. The list and its count live in
// the radio context, with the used slots packed at the front.
const char kRadarFile[] = "/var/vemSavedRadarDetectList";

/* The clock in ticks, cut to 32 bits: ages are differences modulo 2^32, so
 * they stay right when the tick counter wraps. */
uint32_t nowTicks()
{
    return static_cast<uint32_t>(hvxAsfTimerGetTicks());
}

// Never returns 0, because loading and saving both divide by the result.
uint32_t ticksPerSecond()
{
    long tps = hvxAsfTimerTicksPerSecond();
    return tps > 0 ? static_cast<uint32_t>(tps) : 100u;
}

uint32_t entryAge(const tHvxVemRadarEntry &entry, uint32_t now)
{
    // Unsigned subtraction survives the wrap: a detectTime of -6 (4294967290 unsigned) read at
    // tick 4 gives an age of 10.
    return now - static_cast<uint32_t>(entry.detectTime);
}

} // namespace

int loadRadarList(tHvxVemRadContext *radio)
{
    // The list is emptied before the file is opened, so a missing file returns -1 with a valid
    // empty list.
    radio->numRadarEntries = 0;
    memset(radio->radarList, 0, sizeof(radio->radarList));
    char path[512];
    FILE *fp = fopen(vemRootPath(kRadarFile, path, sizeof(path)), "r");
    if (fp == nullptr) {
        HVX_ASF_LOGF(6, "Defaulting to an empty RADAR detected list.\n");
        return -1;
    }
    char line[512];
    while (radio->numRadarEntries < VEM_MAX_RADAR_ENTRIES && fgets(line, sizeof(line), fp) != nullptr) {
        int channel = 0, param1 = 0, param2 = 0;
        unsigned age = 0;
        (void)sscanf(line, "%d %d %d %u", &channel, &param1, &param2, &age);
        tHvxVemRadarEntry &entry = radio->radarList[radio->numRadarEntries];
        entry.channel = static_cast<uint8_t>(channel);
        entry.radarParam1 = static_cast<uint16_t>(param1);
        entry.radarParam2 = static_cast<uint16_t>(param2);
        /* An age the 32-bit tick arithmetic cannot hold would wrap round
         * to a fresh entry: hold it at the largest age it can carry. */
        uint32_t maxAge = 0x7FFFFFFFu / ticksPerSecond();
        // At 100 ticks per second the cap is 21474836 seconds, which keeps the product below 2^31.
        if (age > maxAge)
            age = maxAge;
        // The result may lie before tick 0: at tick 500, an age of 10 s at 100 ticks per second
        // stores -500, and at tick 700 entryAge gives 1200.
        entry.detectTime = static_cast<int32_t>(nowTicks() - age * ticksPerSecond());
        radio->numRadarEntries++;
        /* A line longer than the buffer is one entry, not several. */
        while (strchr(line, '\n') == nullptr && fgets(line, sizeof(line), fp) != nullptr) {
        }
    }
    fclose(fp);
    return 0;
}

int saveRadarList(tHvxVemRadContext *radio)
{
    // An empty list returns early and leaves the file as it is.
    if (radio->numRadarEntries == 0 || radio->numRadarEntries > VEM_MAX_RADAR_ENTRIES)
        return 0;
    // The extra tick counts against the limit: with a limit of 180000 ticks, an entry 179999 ticks
    // old is dropped.
    uint32_t now = nowTicks() + 1;
    uint32_t limit = static_cast<uint32_t>(radio->radarAgeTimeout) * ticksPerSecond();
    tHvxVemRadarEntry kept[VEM_MAX_RADAR_ENTRIES];
    int numKept = 0;
    for (int i = 0; i < radio->numRadarEntries; i++)
        if (entryAge(radio->radarList[i], now) < limit)
            kept[numKept++] = radio->radarList[i];
    if (numKept < radio->numRadarEntries) {
        memset(radio->radarList, 0, sizeof(radio->radarList));
        memcpy(radio->radarList, kept, static_cast<size_t>(numKept) * sizeof(kept[0]));
        radio->numRadarEntries = static_cast<uint8_t>(numKept);
    }
    char path[512];
    // Opening for writing truncates, so if every entry has just aged out the file ends up empty.
    FILE *fp = fopen(vemRootPath(kRadarFile, path, sizeof(path)), "w");
    if (fp == nullptr) {
        HVX_ASF_LOGF(3, "Unable to persist the RADAR channel list!\n");
        return -1;
    }
    for (int i = 0; i < radio->numRadarEntries; i++) {
        const tHvxVemRadarEntry &entry = radio->radarList[i];
        fprintf(fp, "%d %d %d %u\n", entry.channel, entry.radarParam1, entry.radarParam2,
                entryAge(entry, now) / ticksPerSecond());
    }
    fclose(fp);
    return 0;
}

int addRadarEntry(tHvxVemEventArgs *arg, int channel, uint16_t radarParam1, uint16_t radarParam2)
{
    tHvxVemRadContext *radio = vemArgRadio(arg);
    HVX_ASF_LOGF(6, "Number of RADAR's detected so far is %d\n", radio->numRadarEntries);
    int index = 0;
    (void)isChlInRadarList(arg, channel, &index);
    // The lookup gave either the slot of the known channel or the count, which is the first free
    // slot. A full list overwrites its last slot, and the count is lowered by one so that the
    // increment below restores it.
    if (index >= VEM_MAX_RADAR_ENTRIES) {
        HVX_ASF_LOGF(6, "MAX Number of RADAR's detected %d\n", radio->numRadarEntries);
        index = VEM_MAX_RADAR_ENTRIES - 1;
        radio->numRadarEntries = VEM_MAX_RADAR_ENTRIES - 1;
    }
    tHvxVemRadarEntry &entry = radio->radarList[index];
    entry.detectTime = static_cast<int32_t>(nowTicks());
    entry.channel = static_cast<uint8_t>(channel);
    entry.radarParam1 = radarParam1;
    entry.radarParam2 = radarParam2;
    if (index == radio->numRadarEntries)
        radio->numRadarEntries++;
    // Saving may compact the list, so neither entry nor index is valid after this call.
    if (radio->numRadarEntries != 0)
        saveRadarList(radio);
    return 0;
}

int isChlInRadarList(tHvxVemEventArgs *arg, int channel, int *index)
{
    tHvxVemRadContext *radio = vemArgRadio(arg);
    *index = 0;
    if (radio == nullptr || radio->numRadarEntries == 0)
        return 0;
    for (int i = 0; i < radio->numRadarEntries; i++) {
        if (radio->radarList[i].channel == channel) {
            *index = i;
            return 1;
        }
    }
    *index = radio->numRadarEntries;
    return 0;
}

int isCurChlInRadarList(tHvxVemEventArgs *arg, int *index)
{
    tHvxVemRadContext *radio = vemArgRadio(arg);
    // Without a radio the channel 0 passed here does not matter: the lookup reports not found with
    // index 0.
    return isChlInRadarList(arg, radio ? radio->curChannel : 0, index);
}
