// Asks the subsystem controller to refresh the local monitoring daemon
// (subsystem "kztav"), starting it when it is not
// running, so that it rereads the files this manager changed (the ACL file).
// 0 when the controller took the request, -1 otherwise. Any thread.
#pragma once

namespace nodefleet {

int refreshtav();

}  // namespace nodefleet
