#include "driver/run.h"

#include "platform/clock.h"

RunState Run;

void StampActivity() { Run.LastActivity = SecondsOfDay(); }
int32_t SecondsSinceActivity() { return SecondsOfDay() - Run.LastActivity; }
void SetExitError() { Run.ExitError = 1; }
