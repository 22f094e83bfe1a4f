// What a statement handler is given: the execution context, through which each layer
// reaches the parts of the running machine it may use, and the operands of its line.
// Every handler has the one shape `Handler`; each layer lists its own handlers by
// statement code and the engine builds its dispatch table from those lists.
#pragma once
#include <cstdint>
#include <span>

#include "program/flow.h"

namespace kwx {

class OperandCursor;
class ValueStore;
class ScreenHost;
class OutputHost;
namespace db {
class RecordHost;
}
namespace utilities {
class UtilityHost;
}

class Context {
 public:
  virtual ValueStore& values() = 0;
  virtual ScreenHost& screen() = 0;
  virtual db::RecordHost& records() = 0;
  virtual OutputHost& output() = 0;
  virtual utilities::UtilityHost& utilities() = 0;

 protected:
  ~Context() = default;
};

// A handler reads its operands from the cursor, which stands just after the statement
// code, and returns how the program goes on.
using Handler = Flow (*)(Context& context, OperandCursor& cursor);

// One entry of a layer's handler list.
struct StatementHandler {
  uint8_t code;
  Handler run;
};
using HandlerList = std::span<const StatementHandler>;

}  // namespace kwx
