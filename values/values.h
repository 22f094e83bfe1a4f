// Values and expressions: the public face of the kwx_values library.
//   values/decimal.h     packed decimal numbers, work registers, conversions, edit formats
//   values/datetime.h    day numbers, date and time texts, day and month names
//   values/errors.h      RunError and the run-time message texts of this layer
//   values/store.h       data segment, memory buffers, field table, operand decoding
//   values/expression.h  expression evaluation and conditions (IF, WHILE, FOR operands)
//   values/statements.h  statement handlers for the engine's dispatch table
#pragma once
#include "values/datetime.h"
#include "values/decimal.h"
#include "values/errors.h"
#include "values/expression.h"
#include "values/statements.h"
#include "values/store.h"
