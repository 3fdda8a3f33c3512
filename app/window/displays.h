// What the window's displays offer the rest of the window beyond the callbacks of Record.h.
#pragma once

// Both graphs lose the measurement's traces (the reference stays): a failed measurement is
// no reading, and only its banner is shown.
void ClearMeasurementTraces(void);
// The "Cursor follows the largest peak" item of the Spectrum menu, checked as remembered (off
// unless chosen). Called once the main panel is loaded.
void FollowPeakStart(void);
// After each capture and loopback: the cursor onto the largest peak when that item is checked
// and the measurement holds a reading.
void FollowPeakAfterMeasurement(void);
