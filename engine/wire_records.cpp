#include "engine/dispatch.h"

namespace kwx {

void wireRecordStatements(HandlerTable&) {}

// No sequential file statements are wired yet, so no sequential file is ever open.
std::optional<ValueHost::Area> currentSequentialBuffer(Machine&) { return std::nullopt; }

}  // namespace kwx
