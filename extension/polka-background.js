// The shelf watch in the worker; its work comes with the shelf watch. Until then the shelf
// messages are answered as unknown and the start-up has nothing to start.
self.kavitelPolka = { start() {} };
