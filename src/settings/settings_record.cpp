/*
 * Creates the default settings, with allocation failure reported as null.
 */
#include "settings/settings_record.h"

#include "device/allocation.h"

namespace orvane {

std::unique_ptr<SettingsRecord> CreateSettingsRecord() { return makeOrNull<SettingsRecord>(); }

}  // namespace orvane
