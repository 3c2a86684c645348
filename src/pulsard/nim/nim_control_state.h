// States of one interface-module control.
#pragma once

enum nim_control_state_t : int {
  NIM_STATE_NO_NIM = 1,          // no module process (new, or about to be restarted)
  NIM_STATE_NOT_CONNECTED = 2,   // process started; adapter not open
  NIM_STATE_WAIT_OPEN = 3,       // open sent, waiting for its response
  NIM_STATE_OPEN = 4,            // adapter open in the module
  NIM_STATE_HEARTBEATING = 5,    // module heartbeats and/or watches the upstream neighbour
  NIM_STATE_WAIT_DEATH = 6,      // threads stopped, socket closed; waiting for the process to end
  NIM_STATE_DEL_OBJECT = 7,      // given up; the control is to be deleted
};

// The enumerator's name ("NIM_STATE_NO_NIM" ...); "NIM_STATE_UNKNOWN" for other values.
const char* get_nim_state_str(nim_control_state_t s);
