// Runs an action when the scope ends, however it ends.
#pragma once

#include <utility>

template <class F> class Finally {
public:
  explicit Finally(F action) : FAction(std::move(action)) {}
  ~Finally() { FAction(); }
  Finally(const Finally&) = delete;
  Finally& operator=(const Finally&) = delete;

private:
  F FAction;
};
