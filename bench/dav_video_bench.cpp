// DAV video decoding per routine set against libavcodec's MPEG-4 part 2 decoder, and the colour converters
// against libswscale and a plain copy of the output.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "media/dav/dav_colour.h"
#include "media/dav/dav_routines.h"
#include "media/dav/dav_video_decoder.h"
#include "tools/dav_video_encoder.h"

namespace {

// Encodes one synthetic moving picture sequence twice, as DAV units and as MPEG-4 packets of about
// the same bit rate, then times full decoding passes over both. The streams are built once, on
// first use, and shared read-only by the decoding benchmarks. The colour conversion half works on
// its own filled pictures and relates the DAV converters and a plain copy to a libswscale rate
// that is measured once per size and kept. Ratios to an anchor come from wall clock times taken
// here, not from the benchmark library's timer.
constexpr int kWidth = 720, kHeight = 576, kFrames = 250, kIntraEvery = 25, kFps = 25;

// Builds picture t of the sequence. Adding multiples of t to the coordinates slides the luma
// pattern by 1.5 samples across and 0.75 down per picture, and chroma by half that or a similar
// amount, so the encoders meet sub-sample motion. The function depends on t alone, which lets both
// encoders be fed identical pictures by calling it twice.
davenc::DavFrame Source(int t) {
  davenc::DavFrame f;
  f.Allocate(kWidth, kHeight, false);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const double fx = x + 1.5 * t, fy = y + 0.75 * t;
      // The sum stays within 128 plus or minus 85, that is 43 to 213, so the clamp below does not
      // flatten the pattern.
      const double v = 128 + 60 * std::sin(fx * 0.045) * std::cos(fy * 0.038) + 25 * std::sin((fx - fy) * 0.11);
      f.y[y * kWidth + x] = static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
    }
  for (int y = 0; y < kHeight / 2; ++y)
    for (int x = 0; x < kWidth / 2; ++x) {
      // Evaluated left to right, y * kWidth / 2 is y * 360, the start of row y in a half-width
      // chroma plane.
      f.u[y * kWidth / 2 + x] = static_cast<uint8_t>(128 + 40 * std::sin((x + 0.75 * t) * 0.05));
      f.v[y * kWidth / 2 + x] = static_cast<uint8_t>(128 + 40 * std::cos((y + 0.4 * t) * 0.06));
    }
  return f;
}

// Both encoded forms of the sequence with their total sizes. davBytes has to be complete before
// EncodeMpeg4 runs, because the MPEG-4 bit rate is derived from it.
struct Streams {
  std::vector<uint8_t> codecData;
  std::vector<std::vector<uint8_t>> davUnits;
  std::vector<std::vector<uint8_t>> mpeg4Packets;
  size_t davBytes = 0, mpeg4Bytes = 0;
  std::vector<uint8_t> extradata;
};

// Encodes the same pictures with libavcodec, matching the DAV stream's intra interval and average
// bit rate and using no B-frames, so that the two decoders get comparable work.
void EncodeMpeg4(Streams& s) {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
  AVCodecContext* c = avcodec_alloc_context3(codec);
  c->width = kWidth;
  c->height = kHeight;
  c->time_base = {1, kFps};
  c->framerate = {kFps, 1};
  c->pix_fmt = AV_PIX_FMT_YUV420P;
  c->gop_size = kIntraEvery;
  c->max_b_frames = 0;
  c->thread_count = 1;
  // Total bits divided by the 10 seconds that 250 pictures last at 25 per second. For example,
  // 5,000,000 DAV bytes give 5,000,000 * 8 * 25 / 250 = 4,000,000 bits per second.
  c->bit_rate = static_cast<int64_t>(s.davBytes) * 8 * kFps / kFrames;
  c->rc_max_rate = c->bit_rate;
  c->rc_buffer_size = static_cast<int>(c->bit_rate);
  // Puts the stream headers in extradata instead of in the packets. They are available once the
  // codec is open, and DecodeMpeg4Once must hand them to the decoder.
  c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  avcodec_open2(c, codec, nullptr);
  s.extradata.assign(c->extradata, c->extradata + c->extradata_size);
  AVFrame* frame = av_frame_alloc();
  frame->format = c->pix_fmt;
  frame->width = kWidth;
  frame->height = kHeight;
  av_frame_get_buffer(frame, 32);
  AVPacket* pkt = av_packet_alloc();
  // Takes out packets until the encoder has none ready. The bytes are copied first, because the
  // unref gives up the packet's buffer.
  auto drain = [&] {
    while (avcodec_receive_packet(c, pkt) == 0) {
      s.mpeg4Packets.emplace_back(pkt->data, pkt->data + pkt->size);
      s.mpeg4Bytes += static_cast<size_t>(pkt->size);
      av_packet_unref(pkt);
    }
  };
  for (int t = 0; t < kFrames; ++t) {
    const davenc::DavFrame src = Source(t);
    // The encoder may still hold a reference to the buffers of the previous picture; this makes
    // sure that the copies below write to buffers owned by this frame alone.
    av_frame_make_writable(frame);
    // Copied row by row because linesize may be larger than the picture width through alignment
    // padding.
    for (int y = 0; y < kHeight; ++y) std::memcpy(frame->data[0] + y * frame->linesize[0], &src.y[y * kWidth], kWidth);
    for (int y = 0; y < kHeight / 2; ++y) {
      std::memcpy(frame->data[1] + y * frame->linesize[1], &src.u[y * kWidth / 2], kWidth / 2);
      std::memcpy(frame->data[2] + y * frame->linesize[2], &src.v[y * kWidth / 2], kWidth / 2);
    }
    frame->pts = t;
    avcodec_send_frame(c, frame);
    drain();
  }
  // A null frame starts flushing, and the second drain collects packets that the encoder was still
  // holding back.
  avcodec_send_frame(c, nullptr);
  drain();
  av_packet_free(&pkt);
  av_frame_free(&frame);
  avcodec_free_context(&c);
}

// Builds the streams on the first call and returns the same object afterwards. The DAV encoding
// comes first, since it supplies the byte count that sets the MPEG-4 bit rate.
const Streams& TheStreams() {
  static const std::unique_ptr<Streams> streams = [] {
    auto s = std::make_unique<Streams>();
    davenc::DavEncoderConfig config;
    config.width = kWidth;
    config.height = kHeight;
    config.kindA = false;
    davenc::DavVideoEncoder enc(config);
    s->codecData = enc.CodecData();
    for (int t = 0; t < kFrames; ++t) {
      davenc::DavPictureOptions o;
      // Pictures 0, 25, 50 and so on are intra, 10 of the 250, in step with gop_size on the MPEG-4
      // side.
      o.intra = t % kIntraEvery == 0;
      o.quantQ88 = 4 * 256;
      o.searchRange = 2;
      s->davUnits.push_back(enc.Encode(Source(t), o));
      s->davBytes += s->davUnits.back().size();
    }
    EncodeMpeg4(*s);
    return s;
  }();
  return *streams;
}

// One complete pass: opens a decoder, sends every packet, flushes and frees it, and returns the
// number of pictures received. Setup and teardown are part of the cost, as they are in the DAV
// pass.
int64_t DecodeMpeg4Once(const Streams& s) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MPEG4);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  AVCodecContext* c = avcodec_alloc_context3(codec);
  c->thread_count = 1;
  // Must come from libavutil's allocator, because freeing the context frees it too. The zeroed
  // padding is required, since bitstream readers may read past the end of the data.
  c->extradata = static_cast<uint8_t*>(av_mallocz(s.extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
  std::memcpy(c->extradata, s.extradata.data(), s.extradata.size());
  c->extradata_size = static_cast<int>(s.extradata.size());
  avcodec_open2(c, codec, nullptr);
  int64_t frames = 0;
  for (const auto& p : s.mpeg4Packets) {
    // Allocates a packet buffer with the padding that the decoder requires, which the stored
    // vectors lack.
    av_new_packet(pkt, static_cast<int>(p.size()));
    std::memcpy(pkt->data, p.data(), p.size());
    avcodec_send_packet(c, pkt);
    av_packet_unref(pkt);
    while (avcodec_receive_frame(c, frame) == 0) ++frames;
  }
  // A null packet flushes the decoder, so pictures it still holds are counted as well.
  avcodec_send_packet(c, nullptr);
  while (avcodec_receive_frame(c, frame) == 0) ++frames;
  avcodec_free_context(&c);
  av_frame_free(&frame);
  av_packet_free(&pkt);
  return frames;
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The anchor alone. A bytes_vs_dav value near 1 shows that the rate matching worked and the speeds
// are compared at similar stream sizes.
void BM_Mpeg4Anchor(benchmark::State& state) {
  const Streams& s = TheStreams();
  int64_t frames = 0;
  for (auto _ : state) frames += DecodeMpeg4Once(s);
  state.counters["fps"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
  state.counters["bytes_vs_dav"] = static_cast<double>(s.mpeg4Bytes) / static_cast<double>(s.davBytes);
}

// x_anchor is DAV frames per second over the anchor's, both measured in the same iterations: each iteration decodes
// the stream once with the anchor and once with DAV, so both see the same state of a machine whose speed drifts,
// and both rates are totals over the same number of passes. The anchor does no deblocking, so the row compared
// with the goal (the SSE2 set at 0.7 x the anchor or better) is BM_DavDecode/3/1: SSE2 without the output edge
// filter. The filtered rows show the cost of the edge filter on top; each row's label says which kind it is.
void BM_DavDecode(benchmark::State& state) {
  const Streams& s = TheStreams();
  const dav::DavRoutineTable& set = dav::RoutinesForLevel(static_cast<dav::DavSimdLevel>(state.range(0)));
  // The native output of the container layer, with edge filtering or (second argument 1) without.
  const uint32_t flags = state.range(1) ? 0x5012u : 0x5010u;
  int64_t frames = 0, anchorFrames = 0;
  double seconds = 0, anchorSeconds = 0;
  for (auto _ : state) {
    // Keeps the anchor pass out of the library's timer, so the fps counter covers DAV decoding
    // alone. The anchor's time is summed separately for x_anchor.
    state.PauseTiming();
    const auto anchorStart = std::chrono::steady_clock::now();
    anchorFrames += DecodeMpeg4Once(s);
    anchorSeconds += Seconds(anchorStart);
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    dav::DavVideoDecoder* d = nullptr;
    dav::DavVideoCreate(s.codecData.data(), s.codecData.size(), &d);
    dav::DavVideoSetRoutines(d, &set);
    // Sized after creation, because the output size is asked of the decoder, and with the same
    // flags that the decode calls use.
    std::vector<uint8_t> out(dav::DavVideoOutputSize(d, flags));
    for (const auto& unit : s.davUnits) {
      uint32_t pos = 0;
      // A picture counts towards the rate only if its call returns 0.
      if (dav::DavVideoDecode(d, out.data(), &pos, flags, unit.data(), unit.size(), nullptr) == 0) ++frames;
    }
    dav::DavVideoFree(d);
    seconds += Seconds(start);
  }
  state.counters["fps"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
  // For example, 500 pictures in 2 s against 500 in 2.5 s is 250 / 200 = 1.25.
  state.counters["x_anchor"] =
      (static_cast<double>(frames) / seconds) / (static_cast<double>(anchorFrames) / anchorSeconds);
  if (state.range(1)) state.SetLabel(state.range(0) == 3 ? "goal row: unfiltered, like the anchor" : "unfiltered");
  else state.SetLabel("edge filtered (the anchor does not filter)");
}

// Colour conversion: DAV converters, libswscale (yuv420p to bgr0, one thread) and a copy of the output bytes.
struct Picture {
  int w, h;
  std::vector<uint8_t> y, u, v, out;
  // Allocates 4:2:0 planes without row padding and a 4-byte-per-pixel output. The planes get
  // repeating byte ramps, so the converters see varied values rather than one flat colour.
  Picture(int width, int height) : w(width), h(height) {
    y.resize(static_cast<size_t>(w) * h);
    u.resize(static_cast<size_t>(w / 2) * (h / 2));
    v.resize(u.size());
    out.resize(static_cast<size_t>(w) * h * 4);
    for (size_t i = 0; i < y.size(); ++i) y[i] = static_cast<uint8_t>(i * 7);
    for (size_t i = 0; i < u.size(); ++i) {
      u[i] = static_cast<uint8_t>(i * 3);
      v[i] = static_cast<uint8_t>(i * 5);
    }
  }
};

// libswscale's pictures per second at this size, measured once per size in this run.
double SwscaleFps(int w, int h);

void BM_ConvertDav(benchmark::State& state) {
  Picture p(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  const bool mmx = state.range(2) != 0;
  // Fetched before the clock starts, because the first call for a size spends about 0.3 s
  // measuring.
  const double anchor = SwscaleFps(p.w, p.h);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    dav::DavYuv420ToBgrx(mmx, p.out.data(), p.y.data(), p.u.data(), p.v.data(), p.w, p.h, p.w, p.w / 2);
    benchmark::DoNotOptimize(p.out.data());
  }
  const double fps = static_cast<double>(state.iterations()) / Seconds(start);
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["x_swscale"] = fps / anchor;
}

void BM_ConvertSwscale(benchmark::State& state) {
  Picture p(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  // Source and destination sizes are equal, so the work is the pixel format conversion and no
  // resizing.
  SwsContext* sws = sws_getContext(p.w, p.h, AV_PIX_FMT_YUV420P, p.w, p.h, AV_PIX_FMT_BGR0, SWS_POINT, nullptr,
                                   nullptr, nullptr);
  const uint8_t* src[3] = {p.y.data(), p.u.data(), p.v.data()};
  const int srcStride[3] = {p.w, p.w / 2, p.w / 2};
  uint8_t* dst[1] = {p.out.data()};
  const int dstStride[1] = {4 * p.w};
  for (auto _ : state) {
    sws_scale(sws, src, srcStride, 0, p.h, dst, dstStride);
    benchmark::DoNotOptimize(p.out.data());
  }
  sws_freeContext(sws);
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Returns the stored rate if this pixel count was measured before, such as 414,720 for 720 x 576.
// Otherwise it converts a picture repeatedly and stores the result, so the benchmarks of one size
// divide by the same anchor.
double SwscaleFps(int w, int h) {
  static std::vector<std::pair<int, double>> known;
  for (const auto& k : known)
    if (k.first == w * h) return k.second;
  Picture p(w, h);
  SwsContext* sws = sws_getContext(p.w, p.h, AV_PIX_FMT_YUV420P, p.w, p.h, AV_PIX_FMT_BGR0, SWS_POINT, nullptr,
                                   nullptr, nullptr);
  const uint8_t* src[3] = {p.y.data(), p.u.data(), p.v.data()};
  const int srcStride[3] = {p.w, p.w / 2, p.w / 2};
  uint8_t* dst[1] = {p.out.data()};
  const int dstStride[1] = {4 * p.w};
  const auto start = std::chrono::steady_clock::now();
  int n = 0;
  // Repeats until 0.3 s have passed, which averages over many conversions. The rate then uses the
  // time actually elapsed, including the last conversion's overrun.
  for (; Seconds(start) < 0.3; ++n) sws_scale(sws, src, srcStride, 0, p.h, dst, dstStride);
  const double fps = n / Seconds(start);
  sws_freeContext(sws);
  known.emplace_back(w * h, fps);
  return fps;
}

// Copies as many bytes as a conversion writes, 1,658,880 for 720 x 576, to show how much of a
// converter's time merely writing the output would take.
void BM_CopyOutput(benchmark::State& state) {
  Picture p(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  std::vector<uint8_t> src(p.out.size(), 1);
  const double anchor = SwscaleFps(p.w, p.h);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    std::memcpy(p.out.data(), src.data(), src.size());
    benchmark::DoNotOptimize(p.out.data());
  }
  state.counters["x_swscale"] = static_cast<double>(state.iterations()) / Seconds(start) / anchor;
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_Mpeg4Anchor)->Unit(benchmark::kMillisecond);
// The first argument selects the routine set, the second turns edge filtering off when it is 1.
BENCHMARK(BM_DavDecode)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({2, 0})
    ->Args({3, 0})
    ->Args({3, 1})
    ->MinTime(1.0)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertSwscale)->Args({720, 576})->Args({1920, 1088})->Unit(benchmark::kMicrosecond);
// The third argument is the converter's mmx switch, so each size runs with it on and off.
BENCHMARK(BM_ConvertDav)->Args({720, 576, 1})->Args({720, 576, 0})->Args({1920, 1088, 1})->Args({1920, 1088, 0})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CopyOutput)->Args({720, 576})->Args({1920, 1088})->Unit(benchmark::kMicrosecond);
