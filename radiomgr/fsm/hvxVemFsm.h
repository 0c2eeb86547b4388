/* The radio manager's state-machine engine: the event vocabulary of all
 * eleven machines, the table formats, the dispatch table and the per-machine
 * process, state and timer families. */
#ifndef HVX_VEM_FSM_H
#define HVX_VEM_FSM_H

#include <stdint.h>

#include "hvxAsfTimer.h"

/* Declared by name only: this header passes pointers to the contexts and never needs their layout. */
typedef struct tHvxVemEventArgs tHvxVemEventArgs;
typedef struct tHvxVemNodeContext tHvxVemNodeContext;
typedef struct tHvxVemRadContext tHvxVemRadContext;
typedef struct tHvxVemStaContext tHvxVemStaContext;

/* Machine ids: index into vemFsmProcessTable, high half of an event id. */
typedef enum tHvxVemFsmId {
    /* The values are written out because they are also the high halves of the event ids below;
       renumbering a machine means renumbering its events. */
    eVEM_FSM_NODE = 0,
    eVEM_FSM_RAD = 1,
    eVEM_FSM_RADENB = 2,
    eVEM_FSM_RADENBAP = 3,
    eVEM_FSM_RADDSB = 4,
    eVEM_FSM_RADDSBAP = 5,
    eVEM_FSM_RADCHLSEL = 6,
    eVEM_FSM_RADMEAS = 7,
    eVEM_FSM_STA = 8,
    eVEM_FSM_STAASC = 9,
    eVEM_FSM_STADASC = 10,
    /* One past the last machine. It sizes the process table and is no machine itself. */
    eVEM_FSM_MAX = 11
} tHvxVemFsmId;

/* Machine 1 with index 1 gives 0x10001, which is eRAD_AP_STP_TMR; the next two macros split such
   an id again. */
#define VEM_EVENT_ID(machine, index) ((uint32_t)(machine) << 16 | (uint32_t)(index))
#define VEM_EVENT_MACHINE(id) ((uint32_t)(id) >> 16)
/* Relative to the machine's block. For timer events it is also the timer's slot: eNODE_CFG_REQ_TMR
   gives 2. */
#define VEM_EVENT_INDEX(id) ((uint32_t)(id) & 0xFFFFu)
/* The queue handler refuses every id above this one. */
#define VEM_EVENT_ID_LIMIT 0xAFFFFu

/* Each machine's block starts at its id shifted left by 16, and later names count up from there.
   Machines with timers list these first, so that a timer's index is its slot; a MAX_TMRS marker
   follows, then the other events. An insertion shifts all later indexes of the block, so tables
   laid out by index must change with it. The fixed 32-bit type keeps ids the same width as the
   functions' `eventId`. */
typedef enum tHvxVemEventId : uint32_t {
    /* Node (0) */
    eNODE_R0_STT_FAIL_TMR = 0x00000,
    eNODE_RDR_AGE_TMR,
    eNODE_CFG_REQ_TMR,
    /* Equals the number of timers, 3, and takes up an index of its own: the first ordinary node
       event is 4, not 3. */
    eNODE_MAX_TMRS,
    eNODE_INIT_CMP,
    eNODE_ETH_UP,
    eNODE_ETH_DWN,
    eNODE_RAD_UP,
    eNODE_RAD_DWN,
    eNODE_RAD_NM_ENB,
    eNODE_RAD_NM_DSB,
    /* One past the last node event, index 11. Events added to the block belong before it. */
    eNODE_NUM_EVENTS_END,
    /* Rad (1) */
    eRAD_AP_STT_TMR = 0x10000,
    eRAD_AP_STP_TMR,
    /* Index 2, matching VEM_RAD_NUM_TMRS. */
    eRAD_MAX_TMRS,
    eRAD_SET_PERS_AP,
    eRAD_AP_STT_SCSS,
    eRAD_AP_STT_FAIL,
    eRAD_AP_STP_RSP,
    /* Radar detection has one id here, 0x10007, and another in the channel selection block,
       0x6000C. They address different machines and cannot stand in for each other. */
    eRAD_RDR_DET_IND,
    eRAD_BCAST_KEY_IND,
    eRAD_SET_CNTX_RSP,
    eRAD_RST_PERS,
    eRAD_NUM_EVENTS_END,
    /* RadEnb (2) */
    eRADENB_RAD_ENB_REQ = 0x20000,
    eRADENB_CFG_DNLD_REQ,
    eRADENB_CFG_DNLD_SCSS,
    eRADENB_CFG_DNLD_FAIL,
    eRADENB_DRV_ENB_SCSS,
    eRADENB_DRV_ENB_FAIL,
    /* This machine has no timers, so its block has no MAX_TMRS marker and its first request has
       index 0. */
    eRADENB_NUM_EVENTS_END,
    /* RadEnbAp (3) */
    eRADENBAP_AP_STT_REQ = 0x30000,
    eRADENBAP_RAD_ENB_SCSS,
    eRADENBAP_RAD_ENB_FAIL,
    eRADENBAP_SEC_CFG_SCSS,
    eRADENBAP_SEC_CFG_FAIL,
    eRADENBAP_SET_MAC_CFG_SCSS,
    eRADENBAP_SET_MAC_CFG_FAIL,
    eRADENBAP_SEL_CHL_SCSS,
    eRADENBAP_SEL_CHL_FAIL,
    eRADENBAP_SME_STT_BSS_SCSS,
    eRADENBAP_SME_STT_BSS_FAIL,
    eRADENBAP_ADD_LN_PT_SCSS,
    eRADENBAP_ADD_LN_PT_FAIL,
    eRADENBAP_NUM_EVENTS_END,
    /* RadDsb (4) */
    eRADDSB_RAD_DSB_REQ = 0x40000,
    eRADDSB_DRV_DSB_RSP,
    eRADDSB_NUM_EVENTS_END,
    /* RadDsbAp (5) */
    eRADDSBAP_STP_BSS_RSP_TMR = 0x50000,
    /* Index 1: this machine's single timer occupies slot 0. */
    eRADDSBAP_MAX_TMRS,
    eRADDSBAP_AP_STP_REQ,
    eRADDSBAP_SME_STP_BSS_RSP,
    eRADDSBAP_RAD_DSB_RSP,
    eRADDSBAP_NUM_EVENTS_END,
    /* RadChlSel (6) */
    eRADCHLSEL_PRD_DFS_TMR = 0x60000,
    eRADCHLSEL_STT_CHL_SEL_TMR,
    eRADCHLSEL_SWCH_CHL_TMR,
    eRADCHLSEL_RDR_DET_TMR,
    /* Index 4, matching VEM_RADCHLSEL_NUM_TMRS; the first request follows at 0x60005. */
    eRADCHLSEL_MAX_TMRS,
    eRADCHLSEL_SEL_CHL_REQ,
    eRADCHLSEL_DFS_MEAS_IND,
    eRADCHLSEL_NM_DFS_REQ,
    eRADCHLSEL_STT_PRD_DFS_REQ,
    eRADCHLSEL_STP_PRD_DFS_REQ,
    eRADCHLSEL_SWCH_CHL_SCSS,
    eRADCHLSEL_SWCH_CHL_FAIL,
    eRADCHLSEL_RDR_DET_IND,
    eRADCHLSEL_SWCH_CHL_REQ,
    eRADCHLSEL_NUM_EVENTS_END,
    /* RadMeas (7) */
    eRADMEAS_STT_MEAS_REQ = 0x70000,
    eRADMEAS_MEAS_RSP_SCSS,
    eRADMEAS_MEAS_RSP_FAIL,
    eRADMEAS_MEAS_IND,
    eRADMEAS_NUM_EVENTS_END,
    /* Sta (8) */
    eSTA_ASC_IND = 0x80000,
    eSTA_RE_ASC_IND,
    eSTA_DIS_ASC_IND,
    eSTA_AA_UN_AUTH_REQ,
    eSTA_AA_STA_AUTH_IND,
    eSTA_NM_DIS_ASC_REQ,
    eSTA_DIS_ASC_REQ,
    eSTA_ASC_SCSS,
    eSTA_ASC_FAIL,
    eSTA_DIS_ASC_DONE,
    eSTA_NUM_EVENTS_END,
    /* StaAsc (9) */
    eSTAASC_AUTH_TMR = 0x90000,
    eSTAASC_CNTX_TMR,
    eSTAASC_ATHRZ_TMR,
    /* Index 3, matching VEM_STAASC_NUM_TMRS. */
    eSTAASC_MAX_TMRS,
    eSTAASC_ASC_IND,
    eSTAASC_RE_ASC_IND,
    eSTAASC_AUTH_SCSS,
    eSTAASC_AUTH_FAIL,
    eSTAASC_CNTX_SCSS,
    eSTAASC_CNTX_FAIL,
    eSTAASC_ATHRZ_SCSS,
    eSTAASC_ATHRZ_FAIL,
    eSTAASC_NUM_EVENTS_END,
    /* StaDasc (10) */
    eSTADASC_DIS_ASC_TMR = 0xa0000,
    eSTADASC_MAX_TMRS,
    eSTADASC_DIS_ASC_IND,
    eSTADASC_DIS_ASC_RSP,
    eSTADASC_AA_UN_AUTH_REQ,
    eSTADASC_IAPP_ADD_IND,
    eSTADASC_IAPP_MOVE_IND,
    /* Separate from eSTA_NM_DIS_ASC_REQ, 0x80005, which a management request posts to the station
       machine; this one, 0xA0007, belongs to the disassociation machine. */
    eSTADASC_NM_DIS_ASC_REQ,
    eSTADASC_DIS_ASC_REQ,
    eSTADASC_ASC_FAIL,
    eSTADASC_NUM_EVENTS_END
} tHvxVemEventId;

/* Next-state entries of a table cell besides a state index. */
#define VEM_FSM_NEXT_DECIDE (-1)
/* Both special values are negative, so they cannot collide with a state index, which starts at 0. */
#define VEM_FSM_NEXT_NONE (-2)

/* A handler takes (argument, next state); nobody reads its result. */
typedef int (*tHvxVemFsmHandler)(tHvxVemEventArgs *arg, int32_t nextState);

/* One table cell: the handler for an event and the state that goes with it. The handler receives
   `nextState` as its second argument, which is how it learns of the two special values. */
typedef struct tHvxVemFsmEntry {
    tHvxVemFsmHandler handler;
    /* Signed, to hold -1 and -2 beside the state indexes. */
    int32_t nextState;
} tHvxVemFsmEntry;

/* Takes an untyped pointer, unlike the expiry functions below, which take the event argument and
   the event id. */
typedef void (*tHvxVemFsmTimerCb)(void *arg);

/* One row for each timer slot of a machine, in the order of the timer events at the head of its
   block. */
typedef struct tHvxVemFsmTimer {
    tHvxVemFsmTimerCb callback;
    uint32_t duration; /* milliseconds */
    const char *name;
} tHvxVemFsmTimer;

/* Takes the full event id, machine half included, so an implementation has to cut out the index
   before using it on a table. */
typedef int (*tHvxVemFsmProcess)(uint32_t eventId, tHvxVemEventArgs *arg);

/* Timer slot counts. */
#define VEM_NODE_NUM_TMRS 3
/* Each count must equal the index of the machine's MAX_TMRS event: 2 here, then 1, 4, 3 and 1. A
   new timer event needs its count raised as well, or its slot lies outside the array. */
#define VEM_RAD_NUM_TMRS 2
#define VEM_RADDSBAP_NUM_TMRS 1
#define VEM_RADCHLSEL_NUM_TMRS 4
#define VEM_STAASC_NUM_TMRS 3
#define VEM_STADASC_NUM_TMRS 1

/* Guard word around timer slots and at the ends of the contexts. */
#define VEM_GUARD_WORD 0xDEADBEEFu

/* States of each machine. */
enum { NODE_INIT = 0, NODE_WIRED = 1, NODE_WLESS = 2, NODE_DSB = 3, NODE_NUM_STATES = 4 };
/* INIT is 0 in each machine, so a zeroed context starts out idle. The values index states, and
   NUM_STATES is one past the last. */
enum { RAD_INIT = 0, RAD_WF_AP_STT = 1, RAD_WF_AP_STP = 2, RAD_AP_ENB = 3, RAD_NUM_STATES = 4 };
/* The WF states name what the machine is waiting for; the matching success, failure or response
   events are in its event block. */
enum {
    RADENB_INIT = 0,
    RADENB_WF_CFG_DNLD_REQ = 1,
    RADENB_WF_CFG_DNLD_CNF = 2,
    RADENB_WF_RAD_ENB_RSP = 3,
    RADENB_NUM_STATES = 4
};
/* The waits are numbered in the order of the event pairs in the RadEnbAp block: radio enable,
   security, MAC configuration, channel, BSS start, link point. */
enum {
    RADENBAP_INIT = 0,
    RADENBAP_WF_RAD_ENB = 1,
    RADENBAP_WF_SEC_CFG = 2,
    RADENBAP_WF_MAC_CFG = 3,
    RADENBAP_WF_CHL_SEL = 4,
    RADENBAP_WF_STT_BSS_RSP = 5,
    RADENBAP_WF_ADD_LN_PT_RSP = 6,
    RADENBAP_NUM_STATES = 7
};
enum { RADDSB_INIT = 0, RADDSB_WF_DRV_DSB_RSP = 1, RADDSB_NUM_STATES = 2 };
/* Stopping an access point has two waits, for the BSS stop response and then for the radio disable
   response; the first has a timer event of its own. */
enum { RADDSBAP_INIT = 0, RADDSBAP_WF_STP_BSS_RSP = 1, RADDSBAP_WF_RAD_DSB_RSP = 2, RADDSBAP_NUM_STATES = 3 };
enum {
    RADCHLSEL_INIT = 0,
    RADCHLSEL_WF_DFS_MEAS = 1,
    RADCHLSEL_WF_PRD_DFS_TMR = 2,
    RADCHLSEL_WF_SWCH_CHL_RSP = 3,
    RADCHLSEL_NUM_STATES = 4
};
enum { RADMEAS_INIT = 0, RADMEAS_WF_MEAS_RSP = 1, RADMEAS_ACTIVE = 2, RADMEAS_NUM_STATES = 3 };
/* A station counts as authorised for the station list only in STA_ASC_AUTH; one in
   STA_ASC_AUTH_PRGS is left out. */
enum { STA_INIT = 0, STA_ASC_AUTH_PRGS = 1, STA_ASC_AUTH = 2, STA_DIS_ASC_PRGS = 3, STA_NUM_STATES = 4 };
/* Each of the three waits has its own timer event, in the same order: state 1 goes with slot 0,
   state 2 with slot 1 and state 3 with slot 2. */
enum {
    STAASC_INIT = 0,
    STAASC_WF_AUTH_RSP = 1,
    STAASC_WF_CNTX_RSP = 2,
    STAASC_WF_ATHRZ_RSP = 3,
    STAASC_NUM_STATES = 4
};
enum { STADASC_INIT = 0, STADASC_WF_DIS_ASC_RSP = 1, STADASC_NUM_STATES = 2 };

/* Dispatch: one process function per machine id. */
extern const tHvxVemFsmProcess vemFsmProcessTable[eVEM_FSM_MAX];

/* One function for each machine id, declared in id order. The dispatch table has to list them in
   that order too, since the id is its index. */
int processNodeEvent(uint32_t eventId, tHvxVemEventArgs *arg);
int processRadEvent(uint32_t eventId, tHvxVemEventArgs *arg);
int processRadEnbEvent(uint32_t eventId, tHvxVemEventArgs *arg);
int processRadEnbApEvent(uint32_t eventId, tHvxVemEventArgs *arg);
int processRadDsbEvent(uint32_t eventId, tHvxVemEventArgs *arg);
int processRadDsbApEvent(uint32_t eventId, tHvxVemEventArgs *arg);
int processRadChlSelEvent(uint32_t eventId, tHvxVemEventArgs *arg);
int processRadMeasEvent(uint32_t eventId, tHvxVemEventArgs *arg);
int processStaEvent(uint32_t eventId, tHvxVemEventArgs *arg);
int processStaAscEvent(uint32_t eventId, tHvxVemEventArgs *arg);
int processStaDascEvent(uint32_t eventId, tHvxVemEventArgs *arg);

/* State families. */
int getNodeState(tHvxVemEventArgs *arg);
/* The state functions of all machines take the event argument, not a context, so an argument has
   to be filled in well enough to lead to the context holding the state. */
void chgNodeState(tHvxVemEventArgs *arg, int state);
const char *getNodeStateName(tHvxVemEventArgs *arg);
int getRadState(tHvxVemEventArgs *arg);
void chgRadState(tHvxVemEventArgs *arg, int state);
const char *getRadStateName(tHvxVemEventArgs *arg);
int getRadEnbState(tHvxVemEventArgs *arg);
void chgRadEnbState(tHvxVemEventArgs *arg, int state);
const char *getRadEnbStateName(tHvxVemEventArgs *arg);
int getRadEnbApState(tHvxVemEventArgs *arg);
void chgRadEnbApState(tHvxVemEventArgs *arg, int state);
const char *getRadEnbApStateName(tHvxVemEventArgs *arg);
int getRadDsbState(tHvxVemEventArgs *arg);
void chgRadDsbState(tHvxVemEventArgs *arg, int state);
const char *getRadDsbStateName(tHvxVemEventArgs *arg);
int getRadDsbApState(tHvxVemEventArgs *arg);
void chgRadDsbApState(tHvxVemEventArgs *arg, int state);
const char *getRadDsbApStateName(tHvxVemEventArgs *arg);
int getRadChlSelState(tHvxVemEventArgs *arg);
void chgRadChlSelState(tHvxVemEventArgs *arg, int state);
const char *getRadChlSelStateName(tHvxVemEventArgs *arg);
int getRadMeasState(tHvxVemEventArgs *arg);
void chgRadMeasState(tHvxVemEventArgs *arg, int state);
const char *getRadMeasStateName(tHvxVemEventArgs *arg);
int getStaState(tHvxVemEventArgs *arg);
void chgStaState(tHvxVemEventArgs *arg, int state);
const char *getStaStateName(tHvxVemEventArgs *arg);
int getStaAscState(tHvxVemEventArgs *arg);
void chgStaAscState(tHvxVemEventArgs *arg, int state);
const char *getStaAscStateName(tHvxVemEventArgs *arg);
int getStaDascState(tHvxVemEventArgs *arg);
void chgStaDascState(tHvxVemEventArgs *arg, int state);
const char *getStaDascStateName(tHvxVemEventArgs *arg);

/* Timer families (slots, event id, argument). */
int startNodeTmr(tHvxAsfTimer **slots, uint32_t eventId, tHvxVemEventArgs *arg);
/* Hands back an event argument, while start and cancel return an int. A caller that stops a timer
   therefore has an argument to deal with; cancel gives it none. */
tHvxVemEventArgs *stopNodeTmr(tHvxAsfTimer **slots, uint32_t eventId);
int cancelNodeTmr(tHvxAsfTimer **slots, uint32_t eventId);
/* `slots` is the context's own timer array, with at least as many entries as the machine's timer
   count. The low half of `eventId` picks the entry. */
int startRadTmr(tHvxAsfTimer **slots, uint32_t eventId, tHvxVemEventArgs *arg);
tHvxVemEventArgs *stopRadTmr(tHvxAsfTimer **slots, uint32_t eventId);
int cancelRadTmr(tHvxAsfTimer **slots, uint32_t eventId);
int startRadDsbApTmr(tHvxAsfTimer **slots, uint32_t eventId, tHvxVemEventArgs *arg);
tHvxVemEventArgs *stopRadDsbApTmr(tHvxAsfTimer **slots, uint32_t eventId);
int cancelRadDsbApTmr(tHvxAsfTimer **slots, uint32_t eventId);
int startRadChlSelTmr(tHvxAsfTimer **slots, uint32_t eventId, tHvxVemEventArgs *arg);
tHvxVemEventArgs *stopRadChlSelTmr(tHvxAsfTimer **slots, uint32_t eventId);
int cancelRadChlSelTmr(tHvxAsfTimer **slots, uint32_t eventId);
/* Called with the slots of one station, so each station runs its own timers while the durations
   come from a table common to all. */
int startStaAscTmr(tHvxAsfTimer **slots, uint32_t eventId, tHvxVemEventArgs *arg);
tHvxVemEventArgs *stopStaAscTmr(tHvxAsfTimer **slots, uint32_t eventId);
int cancelStaAscTmr(tHvxAsfTimer **slots, uint32_t eventId);
int startStaDascTmr(tHvxAsfTimer **slots, uint32_t eventId, tHvxVemEventArgs *arg);
tHvxVemEventArgs *stopStaDascTmr(tHvxAsfTimer **slots, uint32_t eventId);
int cancelStaDascTmr(tHvxAsfTimer **slots, uint32_t eventId);

/* Expiry entries, timer-event posts and callbacks. */
void nodeTmrExpiry(tHvxVemEventArgs *arg, uint32_t eventId);
/* An expired timer does not act on the machine directly. It becomes an event with the timer's id,
   goes through the queue and is handled like any other event. */
void radTmrExpiry(tHvxVemEventArgs *arg, uint32_t eventId);
void radDsbApTmrExpiry(tHvxVemEventArgs *arg, uint32_t eventId);
void radChlSelTmrExpiry(tHvxVemEventArgs *arg, uint32_t eventId);
void staAscTmrExpiry(tHvxVemEventArgs *arg, uint32_t eventId);
void staDascTmrExpiry(tHvxVemEventArgs *arg, uint32_t eventId);
/* Each machine posts its own timer events; the id passed must come from the timer part at the head
   of that machine's block. */
int sendNodeTmrEvent(tHvxVemEventArgs *arg, uint32_t eventId);
int sendRadTmrEvent(tHvxVemEventArgs *arg, uint32_t eventId);
int sendRadDsbApTmrEvent(tHvxVemEventArgs *arg, uint32_t eventId);
int sendRadChlSelTmrEvent(tHvxVemEventArgs *arg, uint32_t eventId);
int sendStaAscTmrEvent(tHvxVemEventArgs *arg, uint32_t eventId);
int sendStaDascTmrEvent(tHvxVemEventArgs *arg, uint32_t eventId);

/* The machines' timer tables (process-wide, durations writable). */
extern tHvxVemFsmTimer nodeTimerTable[VEM_NODE_NUM_TMRS];
/* One table serves all contexts of a machine, so writing a duration changes it for each radio or
   station, not for a single one. Row and slot numbers are the same: row 1 here belongs to
   eRAD_AP_STP_TMR. */
extern tHvxVemFsmTimer radTimerTable[VEM_RAD_NUM_TMRS];
extern tHvxVemFsmTimer radDsbApTimerTable[VEM_RADDSBAP_NUM_TMRS];
extern tHvxVemFsmTimer radChlSelTimerTable[VEM_RADCHLSEL_NUM_TMRS];
extern tHvxVemFsmTimer staAscTimerTable[VEM_STAASC_NUM_TMRS];
extern tHvxVemFsmTimer staDascTimerTable[VEM_STADASC_NUM_TMRS];

#endif
