// Registers the group protocols' constructors with the layers below them
// (the engine, the daemon messages and the group records reach them only
// through this table). Called once at start-up, on the dispatch thread.
#pragma once

void RegisterGroupProtocols();
