// camsim-rtsp: the camera's RTSP side, a helper process that camsim owns (camsim --rtsp-port N).
// It serves MPEG-4 Simple Profile or H.263 video from a test pattern with G.726-32 audio (a sine)
// over RTP/UDP, RTP interleaved in RTSP/TCP, RTSP tunnelled in HTTP (same port) and multicast.
// Mounts (see sim/README.md): /mpeg4 /mpeg4-rfc /mpeg4-vga /h263 /video /audio.
//
// Threads: the GLib main loop on the main thread runs the server; GStreamer runs each media's
// pipeline on its own streaming threads. The encoder probes run there and share one small queue
// per pipeline under a mutex. SIGINT/SIGTERM end the loop.
#include <gst/gst.h>
#include <gst/rtsp-server/rtsp-server.h>
#include <glib-unix.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <dlfcn.h>
#include <netinet/in.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>

namespace {

constexpr int kMulticastPortLow = 45000, kMulticastPortHigh = 45100;

struct Mount {
  const char* path;
  const char* video;   // "mpeg4", "h263" or nullptr
  int width, height;
  const char* audio;   // "aal2", "rfc" or nullptr
};

constexpr Mount kMounts[] = {
    {"/mpeg4", "mpeg4", 320, 240, "aal2"},
    {"/mpeg4-rfc", "mpeg4", 320, 240, "rfc"},
    {"/mpeg4-vga", "mpeg4", 640, 480, "aal2"},
    {"/h263", "h263", 352, 288, "aal2"},
    {"/video", "h263", 352, 288, nullptr},
    {"/audio", nullptr, 0, 0, "aal2"},
};

struct Settings {
  int fps = 15;
  int tone_hz = 1000;
  double volume = 0.25;
};
Settings g_settings;

std::string LaunchLine(const Mount& m) {
  std::string line = "( ";
  int pay = 0;
  if (m.video) {
    char buf[512];
    const char* enc = std::strcmp(m.video, "h263") == 0
                          ? "avenc_h263 name=venc ! rtph263pay"
                          : "avenc_mpeg4 name=venc bitrate=600000 gop-size=15 max-bframes=0 ! "
                            "rtpmp4vpay config-interval=1";
    std::snprintf(buf, sizeof buf,
                  "videotestsrc is-live=true pattern=ball ! video/x-raw,format=I420,width=%d,"
                  "height=%d,framerate=%d/1 ! %s name=pay%d pt=96 ",
                  m.width, m.height, g_settings.fps, enc, pay++);
    line += buf;
  }
  if (m.audio) {
    char buf[512];
    // The default payloader packs high nibble first but labels it "G726-32"; the probe in
    // OnConfigure relabels it, so the two mounts differ in packing and name as cameras do.
    std::snprintf(buf, sizeof buf,
                  "audiotestsrc is-live=true wave=sine freq=%d volume=%g samplesperbuffer=160 ! "
                  "audio/x-raw,format=S16LE,rate=8000,channels=1 ! avenc_g726 bitrate=32000 ! "
                  "rtpg726pay name=pay%d pt=97 max-ptime=40000000 %s ",
                  g_settings.tone_hz, g_settings.volume, pay++,
                  std::strcmp(m.audio, "rfc") == 0 ? "force-aal2=false" : "force-aal2=true");
    line += buf;
  }
  return line + ")";
}

// avenc_mpeg4/avenc_h263 hand out buffers without time stamps: give each encoded picture the
// time stamp of the raw picture that went in (no B pictures, so the order is the same).
// A live source restarted by the PLAY request's seek begins again at 0, which libavcodec refuses
// as a repeated time stamp: raw pictures are numbered on the way in instead.
struct Restamp {
  std::mutex mutex;
  std::deque<GstClockTime> pending;
  uint64_t pictures = 0;
};

GstPadProbeReturn RawIn(GstPad*, GstPadProbeInfo* info, gpointer data) {
  auto* r = static_cast<Restamp*>(data);
  GstBuffer* buf = GST_PAD_PROBE_INFO_BUFFER(info);
  std::lock_guard lock(r->mutex);
  const GstClockTime pts = gst_util_uint64_scale(r->pictures++, GST_SECOND, static_cast<uint64_t>(g_settings.fps));
  buf = gst_buffer_make_writable(buf);
  GST_BUFFER_PTS(buf) = pts;
  GST_BUFFER_DTS(buf) = pts;
  GST_PAD_PROBE_INFO_DATA(info) = buf;
  if (r->pending.size() < 64) r->pending.push_back(pts);
  return GST_PAD_PROBE_OK;
}

GstPadProbeReturn CodedOut(GstPad*, GstPadProbeInfo* info, gpointer data) {
  auto* r = static_cast<Restamp*>(data);
  GstBuffer* buf = GST_PAD_PROBE_INFO_BUFFER(info);
  GstClockTime pts = GST_CLOCK_TIME_NONE;
  {
    std::lock_guard lock(r->mutex);
    if (!r->pending.empty()) {
      pts = r->pending.front();
      r->pending.pop_front();
    }
  }
  if (pts != GST_CLOCK_TIME_NONE) {
    buf = gst_buffer_make_writable(buf);
    GST_BUFFER_PTS(buf) = pts;
    GST_BUFFER_DTS(buf) = pts;
    GST_PAD_PROBE_INFO_DATA(info) = buf;
  }
  return GST_PAD_PROBE_OK;
}

// Renames the high-nibble-first packing to what it is.
GstPadProbeReturn Relabel(GstPad*, GstPadProbeInfo* info, gpointer) {
  GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
  if (GST_EVENT_TYPE(event) != GST_EVENT_CAPS) return GST_PAD_PROBE_OK;
  GstCaps* caps = nullptr;
  gst_event_parse_caps(event, &caps);
  GstStructure* s = gst_caps_get_structure(caps, 0);
  const char* name = gst_structure_get_string(s, "encoding-name");
  if (!name || std::strcmp(name, "G726-32") != 0) return GST_PAD_PROBE_OK;
  GstCaps* renamed = gst_caps_copy(caps);
  gst_caps_set_simple(renamed, "encoding-name", G_TYPE_STRING, "AAL2-G726-32", nullptr);
  gst_event_unref(event);
  GST_PAD_PROBE_INFO_DATA(info) = gst_event_new_caps(renamed);
  gst_caps_unref(renamed);
  return GST_PAD_PROBE_OK;
}

void OnConfigure(GstRTSPMediaFactory*, GstRTSPMedia* media, gpointer data) {
  const Mount* m = static_cast<const Mount*>(data);
  GstElement* top = gst_rtsp_media_get_element(media);
  if (GstElement* enc = gst_bin_get_by_name(GST_BIN(top), "venc")) {
    auto* r = new Restamp;
    GstPad* sink = gst_element_get_static_pad(enc, "sink");
    GstPad* src = gst_element_get_static_pad(enc, "src");
    gst_pad_add_probe(sink, GST_PAD_PROBE_TYPE_BUFFER, RawIn, r, nullptr);
    gst_pad_add_probe(src, GST_PAD_PROBE_TYPE_BUFFER, CodedOut, r,
                      [](gpointer p) { delete static_cast<Restamp*>(p); });
    gst_object_unref(sink);
    gst_object_unref(src);
    gst_object_unref(enc);
  }
  if (m->audio && std::strcmp(m->audio, "aal2") == 0) {
    std::string pay = m->video ? "pay1" : "pay0";
    if (GstElement* p = gst_bin_get_by_name(GST_BIN(top), pay.c_str())) {
      GstPad* src = gst_element_get_static_pad(p, "src");
      gst_pad_add_probe(src, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, Relabel, nullptr, nullptr);
      gst_object_unref(src);
      gst_object_unref(p);
    }
  }
  gst_object_unref(top);
}

gboolean OnSignal(gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_REMOVE;
}

const char kUsage[] =
    "usage: camsim-rtsp [--port N] [--bind 127.0.0.1] [--fps N] [--tone HZ] [--volume V]\n"
    "                   [--multicast ADDRESS] [--user U --password P]\n";

}  // namespace

// The server binds the multicast group's ports itself (to send from them); a receiver on the same
// host can bind them too only when both sockets allow it. Every bind in this process passes here.
extern "C" int bind(int fd, const struct sockaddr* addr, socklen_t len) {
  using Bind = int (*)(int, const struct sockaddr*, socklen_t);
  static const Bind real = reinterpret_cast<Bind>(dlsym(RTLD_NEXT, "bind"));
  if (addr && addr->sa_family == AF_INET && len >= sizeof(sockaddr_in)) {
    const int port = ntohs(reinterpret_cast<const sockaddr_in*>(addr)->sin_port);
    if (port >= kMulticastPortLow && port <= kMulticastPortHigh) {
      int on = 1;
      setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    }
  }
  return real(fd, addr, len);
}

// GLib and GStreamer keep their type system and caches until exit by design.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }
// GStreamer's libraries are not built for the thread checker, whose reports here would be theirs.
extern "C" const char* __tsan_default_options() { return "report_bugs=0"; }

int main(int argc, char** argv) {
  // Ends with the process that started it, even one that crashed.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  gst_init(&argc, &argv);
  std::string port = "0", bind = "127.0.0.1", group = "239.255.42.0", user, password;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (i + 1 >= argc) {
      std::fprintf(stderr, "camsim-rtsp: missing value for %s\n%s", arg.c_str(), kUsage);
      return 2;
    }
    std::string v = argv[++i];
    if (arg == "--port") port = v;
    else if (arg == "--bind") bind = v;
    else if (arg == "--fps") g_settings.fps = std::atoi(v.c_str());
    else if (arg == "--tone") g_settings.tone_hz = std::atoi(v.c_str());
    else if (arg == "--volume") g_settings.volume = std::atof(v.c_str());
    else if (arg == "--multicast") group = v;
    else if (arg == "--user") user = v;
    else if (arg == "--password") password = v;
    else {
      std::fprintf(stderr, "camsim-rtsp: unknown option %s\n%s", arg.c_str(), kUsage);
      return 2;
    }
  }
  if (g_settings.fps < 1 || g_settings.fps > 60 || g_settings.tone_hz < 50 || g_settings.tone_hz > 3900) {
    std::fprintf(stderr, "camsim-rtsp: fps 1..60, tone 50..3900 Hz\n");
    return 2;
  }

  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  GstRTSPServer* server = gst_rtsp_server_new();
  gst_rtsp_server_set_address(server, bind.c_str());
  gst_rtsp_server_set_service(server, port.c_str());

  if (!user.empty()) {
    GstRTSPAuth* auth = gst_rtsp_auth_new();
    GstRTSPToken* token = gst_rtsp_token_new(GST_RTSP_TOKEN_MEDIA_FACTORY_ROLE, G_TYPE_STRING, "user", nullptr);
    gchar* basic = gst_rtsp_auth_make_basic(user.c_str(), password.c_str());
    gst_rtsp_auth_add_basic(auth, basic, token);
    g_free(basic);
    gst_rtsp_token_unref(token);
    gst_rtsp_server_set_auth(server, auth);
    g_object_unref(auth);
  }

  GstRTSPAddressPool* pool = gst_rtsp_address_pool_new();
  gst_rtsp_address_pool_add_range(pool, group.c_str(), group.c_str(), kMulticastPortLow, kMulticastPortHigh, 1);
  GstRTSPMountPoints* mounts = gst_rtsp_server_get_mount_points(server);
  for (const Mount& m : kMounts) {
    GstRTSPMediaFactory* factory = gst_rtsp_media_factory_new();
    std::string line = LaunchLine(m);
    gst_rtsp_media_factory_set_launch(factory, line.c_str());
    gst_rtsp_media_factory_set_shared(factory, TRUE);
    gst_rtsp_media_factory_set_address_pool(factory, pool);
    gst_rtsp_media_factory_set_protocols(
        factory, GstRTSPLowerTrans(GST_RTSP_LOWER_TRANS_UDP | GST_RTSP_LOWER_TRANS_UDP_MCAST |
                                   GST_RTSP_LOWER_TRANS_TCP));
    // Multicast receivers on one loopback would see each other's reports as the sender's.
    gst_rtsp_media_factory_set_enable_rtcp(factory, FALSE);
    if (!user.empty()) {
      GstRTSPPermissions* perms = gst_rtsp_permissions_new();
      gst_rtsp_permissions_add_role(perms, "user", GST_RTSP_PERM_MEDIA_FACTORY_ACCESS, G_TYPE_BOOLEAN,
                                    TRUE, GST_RTSP_PERM_MEDIA_FACTORY_CONSTRUCT, G_TYPE_BOOLEAN, TRUE,
                                    nullptr);
      gst_rtsp_media_factory_set_permissions(factory, perms);
      gst_rtsp_permissions_unref(perms);
    }
    g_signal_connect(factory, "media-configure", G_CALLBACK(OnConfigure), const_cast<Mount*>(&m));
    gst_rtsp_mount_points_add_factory(mounts, m.path, factory);
  }
  g_object_unref(mounts);
  g_object_unref(pool);

  if (gst_rtsp_server_attach(server, nullptr) == 0) {
    std::fprintf(stderr, "camsim-rtsp: cannot listen on %s port %s\n", bind.c_str(), port.c_str());
    return 1;
  }
  std::printf("camsim-rtsp listening on rtsp://%s:%d/\n", bind.c_str(),
              gst_rtsp_server_get_bound_port(server));
  std::fflush(stdout);
  g_unix_signal_add(SIGINT, OnSignal, loop);
  g_unix_signal_add(SIGTERM, OnSignal, loop);
  g_main_loop_run(loop);
  g_object_unref(server);
  g_main_loop_unref(loop);
  return 0;
}
