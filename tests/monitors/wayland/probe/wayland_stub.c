/* A libwayland-client.so.0 that lacks wl_display_dispatch: every other entry
 * point the monitors layer looks up exists (and is never called). */
void wl_display_connect(void) {}
void wl_display_disconnect(void) {}
void wl_proxy_add_listener(void) {}
void wl_proxy_get_version(void) {}
void wl_proxy_marshal_constructor(void) {}
void wl_proxy_marshal_constructor_versioned(void) {}
void wl_display_roundtrip(void) {}
int wl_registry_interface;
int wl_output_interface;
