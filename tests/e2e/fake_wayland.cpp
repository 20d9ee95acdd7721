// A Wayland compositor that shows nothing: it offers wl_compositor and
// wl_shm on the socket named by its argument (under XDG_RUNTIME_DIR), which
// is all a Wayland client needs to start. Prints "ready" once it listens.
#include <wayland-server.h>

#include <cstdint>
#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: fake_wayland SOCKET-NAME\n");
        return 2;
    }
    wl_display* display = wl_display_create();
    if (!display || wl_display_add_socket(display, argv[1]) != 0) {
        std::perror("fake_wayland: socket");
        return 1;
    }
    wl_global_create(display, &wl_compositor_interface, 4, nullptr,
                     [](wl_client* client, void*, std::uint32_t version, std::uint32_t id) {
                         wl_resource_create(client, &wl_compositor_interface, static_cast<int>(version), id);
                     });
    wl_global_create(display, &wl_shm_interface, 1, nullptr,
                     [](wl_client* client, void*, std::uint32_t version, std::uint32_t id) {
                         wl_resource* shm = wl_resource_create(client, &wl_shm_interface, static_cast<int>(version), id);
                         wl_shm_send_format(shm, WL_SHM_FORMAT_ARGB8888);
                         wl_shm_send_format(shm, WL_SHM_FORMAT_XRGB8888);
                     });
    std::printf("ready\n");
    std::fflush(stdout);
    wl_display_run(display);
    wl_display_destroy(display);
    return 0;
}
