/*
 * Keeps the one pointer through which input code reaches the window system; while it is null,
 * calls go to the static injected object.
 */
#include "app/events/input_services.h"

namespace {
input_services_c* g_services = nullptr;
}

injected_input_c& injected_input() {
  static injected_input_c input;
  return input;
}

input_services_c* set_input_services(input_services_c* services) {
  input_services_c* previous = g_services ? g_services : &injected_input();
  g_services = services;
  return previous;
}

input_services_c& input_services() { return g_services ? *g_services : injected_input(); }
