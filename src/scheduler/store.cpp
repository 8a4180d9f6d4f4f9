/*
 * Finishes a change to the schedules: the state is saved first, and listeners are told only after
 * that succeeds.
 */
#include "scheduler/store.hpp"

#include "models/event_payloads.hpp"

namespace halcyonbay::scheduler {

void emit_changed(EventSink& events) {
  (void)events.emit(models::event_name::SchedulesChanged, "null");
}

Status save_and_emit(const state::KeelwayState& state, EventSink& events) {
  HB_TRY(state.persist());
  emit_changed(events);
  return {};
}

}  // namespace halcyonbay::scheduler
