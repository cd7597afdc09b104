#pragma once
// Keys of the central role that the library defines but does not offer to callers: the
// channel-sounding result keys, the LE audio keys and three tracking options. The rules of
// their values are the macros of le/LXCentralManagerConstants.h.
#include <luxwire/le/LXCentralManagerConstants.h>

LX_OWN_NAME_KEY(LXCSStartAclConnEvent);
LX_OWN_NAME_KEY(LXCSProcedureCounter);
LX_OWN_NAME_KEY(LXCSFrequencyCompensation);
LX_OWN_NAME_KEY(LXCSProcedureDoneStatus);
LX_OWN_NAME_KEY(LXCSSubEventDoneStatus);
LX_OWN_NAME_KEY(LXCSReferencePowerLevel);
LX_OWN_NAME_KEY(LXCSNumAntennaPath);
LX_OWN_NAME_KEY(LXCSNumStepsReported);
LX_OWN_NAME_KEY(LXCSStepMode);
LX_OWN_NAME_KEY(LXCSStepChannel);
LX_OWN_NAME_KEY(LXCSStepDataLength);
LX_OWN_NAME_KEY(LXCSStepData);
LX_OWN_NAME_KEY(LXCSCurrentStepIndex);

LX_OWN_NAME_KEY(LXLEAudioArgSduIntervalPToC);
LX_OWN_NAME_KEY(LXLEAudioArgSduIntervalCToP);
LX_OWN_NAME_KEY(LXLEAudioArgMaxTransLatencyPtoC);
LX_OWN_NAME_KEY(LXLEAudioArgMaxTransLatencyCtoP);
LX_OWN_NAME_KEY(LXLEAudioArgPeripheralClockAccuracy);
LX_OWN_NAME_KEY(LXLEAudioArgCigId);
LX_OWN_NAME_KEY(LXLEAudioArgCisId);
LX_OWN_NAME_KEY(LXLEAudioArgPacking);
LX_OWN_NAME_KEY(LXLEAudioArgFraming);
LX_OWN_NAME_KEY(LXLEAudioArgCisCount);
LX_OWN_NAME_KEY(LXLEAudioArgCisMaxSduPToC);
LX_OWN_NAME_KEY(LXLEAudioArgCisMaxSduCToP);
LX_OWN_NAME_KEY(LXLEAudioArgCisPhyPToC);
LX_OWN_NAME_KEY(LXLEAudioArgCisPhyCToP);
LX_OWN_NAME_KEY(LXLEAudioArgCisRtnPToC);
LX_OWN_NAME_KEY(LXLEAudioArgCisRtnCToP);
LX_TRACKING_OPTION_KEY(State);
LX_TRACKING_OPTION_KEY(TargetCore);
LX_TRACKING_OPTION_KEY(RssiPrecisionGone);
