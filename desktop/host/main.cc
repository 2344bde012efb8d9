// syncer_host: the stand-in for the desktop front end. It starts the sync
// engine for one account the way the front end's application bridge does,
// syncs the account into a replica folder, saves one local edit, stops and
// prints what it did. Without --server it brings its own service: the
// loopback fake, seeded with a generated account.
//
// Exit status: 0 when the sync (and the save) completed, 1 when it did
// not, 2 for a bad command line.

#include <iostream>

#include "desktop/host/host_main.h"
#include "desktop/win/application/deviceversion.h"

int main(int argc, char** argv) {
  DeviceVersion::Init(syncer::host::kHostVersion, syncer::host::kHostBuild,
                      syncer::host::HostSystemVersion(), "");
  return syncer::host::HostMain(argc, argv, std::cout, std::cerr);
}
