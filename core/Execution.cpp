/*
 * Words the caption that shows how many executions are under way.
 */
#include "core/Execution.h"

#include "textconv/MyStr.h"

std::string TPendingCount::Caption() const {
  return FCount == 0 ? "Execute" : "Pending: " + IntToDecStr(FCount, 0);
}
