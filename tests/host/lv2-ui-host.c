/*
 * lv2-ui-host: a plain LV2 UI host (lilv and Xlib, no toolkit) that shows a
 * plug-in's X11 UI in a top-level window of its own, handing the UI the
 * ui:scaleFactor option the way a host on a scaled display does.
 *
 *   lv2-ui-host URI SCALE [SECONDS]
 *
 * Instantiates the plug-in, opens a window called "QOR DIREV", instantiates
 * the UI with ui:parent, ui:resize, instance access, URID map, ui:idleInterface
 * and the options (ui:scaleFactor = SCALE), then calls the UI's idle function
 * for SECONDS (default 20) and prints the window's size after each resize the
 * UI asks for. Exit 0 once the time is up; 1 if anything is refused.
 */
#include <lilv/lilv.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/options/options.h>
#include <lv2/ui/ui.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "lv2-host-features.h"

static Display* display;
static Window window;

static void die (const char* message, const char* detail)
{
    fprintf (stderr, "lv2-ui-host: %s%s%s\n", message, detail ? ": " : "", detail ? detail : "");
    exit (1);
}

static int uiResize (LV2UI_Feature_Handle handle, int width, int height)
{
    (void) handle;
    XResizeWindow (display, window, (unsigned) width, (unsigned) height);
    XFlush (display);
    printf ("resize %d x %d\n", width, height);
    fflush (stdout);
    return 0;
}

static void uiWrite (LV2UI_Controller controller, uint32_t port, uint32_t size, uint32_t protocol, const void* buffer)
{
    (void) controller; (void) port; (void) size; (void) protocol; (void) buffer;
}

int main (int argc, char** argv)
{
    if (argc < 3)
        die ("usage: lv2-ui-host URI SCALE [SECONDS]", NULL);
    const char* pluginUri = argv[1];
    float scale = strtof (argv[2], NULL);
    const double seconds = argc > 3 ? atof (argv[3]) : 20.0;
    if (! (scale > 0.0f))
        die ("bad scale", argv[2]);

    display = XOpenDisplay (NULL);
    if (display == NULL)
        die ("cannot open the X display", NULL);

    /* The window-manager atoms a desktop always has and a bare X server lacks
     * (JUCE sets properties through them when they exist, and some without
     * checking). Made before the plug-in starts JUCE, which looks them up then. */
    static const char* const desktopAtoms[] = {
        "WM_PROTOCOLS", "WM_DELETE_WINDOW", "WM_TAKE_FOCUS", "WM_STATE", "WM_CHANGE_STATE",
        "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN", "_NET_WM_STATE_FULLSCREEN", "_NET_WM_PING",
        "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_FRAME_EXTENTS",
        "_NET_WM_ALLOWED_ACTIONS", "_MOTIF_WM_HINTS",
    };
    for (size_t i = 0; i < sizeof desktopAtoms / sizeof desktopAtoms[0]; ++i)
        XInternAtom (display, desktopAtoms[i], False);

    LilvWorld* world = lilv_world_new();
    lilv_world_load_all (world);
    LilvNode* uriNode = lilv_new_uri (world, pluginUri);
    const LilvPlugin* plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uriNode);
    if (plugin == NULL)
        die ("plug-in not found (check LV2_PATH)", pluginUri);

    static Lv2HostFeatures lv2;
    lv2HostFeaturesInit (&lv2, 512, 0, 48000.0f, 0);
    LilvInstance* instance = lilv_plugin_instantiate (plugin, 48000.0, lv2.list);
    if (instance == NULL)
        die ("instantiation failed", pluginUri);

    /* The plug-in's X11 UI and its binary. */
    LilvNode* x11Class = lilv_new_uri (world, LV2_UI__X11UI);
    LilvUIs* uis = lilv_plugin_get_uis (plugin);
    const LilvUI* ui = NULL;
    LILV_FOREACH (uis, i, uis)
        if (lilv_ui_is_a (lilv_uis_get (uis, i), x11Class))
            ui = lilv_uis_get (uis, i);
    if (ui == NULL)
        die ("the plug-in has no X11 UI", pluginUri);
    char* binaryPath = lilv_file_uri_parse (lilv_node_as_uri (lilv_ui_get_binary_uri (ui)), NULL);
    char* bundlePath = lilv_file_uri_parse (lilv_node_as_uri (lilv_ui_get_bundle_uri (ui)), NULL);
    void* library = dlopen (binaryPath, RTLD_NOW | RTLD_LOCAL);
    if (library == NULL)
        die ("cannot load the UI binary", dlerror());
    LV2UI_DescriptorFunction descriptorFunction = (LV2UI_DescriptorFunction) dlsym (library, "lv2ui_descriptor");
    if (descriptorFunction == NULL)
        die ("no lv2ui_descriptor in", binaryPath);
    const char* uiUri = lilv_node_as_uri (lilv_ui_get_uri (ui));
    const LV2UI_Descriptor* descriptor = NULL;
    for (uint32_t i = 0; (descriptor = descriptorFunction (i)) != NULL; ++i)
        if (strcmp (descriptor->URI, uiUri) == 0)
            break;
    if (descriptor == NULL)
        die ("the UI binary does not describe", uiUri);

    /* The host's window: the UI's parent, 1 x 1 until the UI asks for its size. */
    window = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 1, 1, 0, 0, 0);
    XStoreName (display, window, "QOR DIREV");
    XMapWindow (display, window);
    XFlush (display);

    LV2UI_Resize resize = { NULL, uiResize };
    LV2_Options_Option options[] = {
        { LV2_OPTIONS_INSTANCE, 0, mapUri (NULL, LV2_UI__scaleFactor), sizeof (float), mapUri (NULL, LV2_ATOM__Float), &scale },
        { LV2_OPTIONS_INSTANCE, 0, mapUri (NULL, LV2_PARAMETERS__sampleRate), sizeof (float), mapUri (NULL, LV2_ATOM__Float), &lv2.sampleRate },
        { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, NULL },
    };
    const LV2_Feature parentFeature = { LV2_UI__parent, (void*) (uintptr_t) window };
    const LV2_Feature resizeFeature = { LV2_UI__resize, &resize };
    const LV2_Feature instanceFeature = { LV2_INSTANCE_ACCESS_URI, lilv_instance_get_handle (instance) };
    const LV2_Feature optionsFeature = { LV2_OPTIONS__options, options };
    const LV2_Feature idleFeature = { LV2_UI__idleInterface, NULL };
    const LV2_Feature* features[] = { &lv2.mapFeature, &lv2.unmapFeature, &parentFeature, &resizeFeature,
                                      &instanceFeature, &optionsFeature, &idleFeature, NULL };

    LV2UI_Widget widget = NULL;
    LV2UI_Handle handle = descriptor->instantiate (descriptor, pluginUri, bundlePath, uiWrite, NULL, &widget, features);
    if (handle == NULL)
        die ("the UI refused to start", uiUri);
    const LV2UI_Idle_Interface* idle = descriptor->extension_data ? descriptor->extension_data (LV2_UI__idleInterface) : NULL;
    if (idle == NULL)
        die ("the UI has no idle interface", uiUri);

    struct timespec start, now;
    clock_gettime (CLOCK_MONOTONIC, &start);
    for (;;)
    {
        while (XPending (display) > 0)
        {
            XEvent event;
            XNextEvent (display, &event);
        }
        if (idle->idle (handle) != 0)
            break;
        clock_gettime (CLOCK_MONOTONIC, &now);
        if ((double) (now.tv_sec - start.tv_sec) + 1e-9 * (double) (now.tv_nsec - start.tv_nsec) > seconds)
            break;
        nanosleep (&(struct timespec) { 0, 20 * 1000 * 1000 }, NULL);
    }

    descriptor->cleanup (handle);
    lilv_instance_free (instance);
    XDestroyWindow (display, window);
    XCloseDisplay (display);
    lilv_free (binaryPath);
    lilv_free (bundlePath);
    lilv_uis_free (uis);
    lilv_node_free (x11Class);
    lilv_node_free (uriNode);
    lilv_world_free (world);
    return 0;
}
