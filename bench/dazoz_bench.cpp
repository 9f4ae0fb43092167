// DAZOZ audio decoding (44.1 kHz stereo at the top rate) in times real time, against libavcodec's AAC decoder (one
// thread) on the same PCM encoded at 128 kb/s by libavcodec, measured in the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include "media/dav/dazoz.h"
#include "tools/dazoz_encoder.h"

namespace {

// Synthesises ten seconds of stereo PCM, encodes it once as DAZOZ frames and once as AAC packets,
// and times complete decoding passes over each. Speed is expressed as seconds of audio produced
// per second of wall clock time, so the codecs can be compared although their frame lengths may
// differ. The encoded streams and the anchor's speed are function-local statics, computed on first
// use and then shared by the benchmarks.
constexpr int kRate = 44100;
constexpr double kSeconds = 10.0;

// Music-like PCM: a few notes with harmonics that change every half second, a slow tremolo and a little noise.
std::vector<int16_t> Source() {
  // 441,000 samples per channel. The vector holds twice that, left and right interleaved.
  const size_t samples = static_cast<size_t>(kRate * kSeconds);
  std::vector<int16_t> pcm(samples * 2);
  // The fixed seed makes the noise, and with it the encoders' input, repeatable from run to run.
  std::mt19937 rng(24);
  std::normal_distribution<double> noise(0.0, 150.0);
  const double notes[] = {220.0, 261.6, 329.6, 392.0, 440.0, 523.3, 659.3};
  for (size_t i = 0; i < samples; ++i) {
    const double t = static_cast<double>(i) / kRate;
    // Counts half seconds. At t = 0.6 the step is 1, so the left channel plays notes[1] and the
    // right, two places ahead, notes[3]; the list wraps round after 3.5 s.
    const size_t step = static_cast<size_t>(t * 2);
    double left = 0, right = 0;
    for (int h = 1; h <= 4; ++h) {
      // The four harmonics add up to at most 3000 + 1500 + 1000 + 750 = 6250, well inside the
      // 16-bit range. The clamp below covers the noise, which has no fixed limit.
      left += 3000.0 / h * std::sin(2 * M_PI * notes[step % 7] * h * t);
      right += 3000.0 / h * std::sin(2 * M_PI * notes[(step + 2) % 7] * h * t);
    }
    // Swings between 0.6 and 1.0 three times a second, so it never amplifies the sum.
    const double tremolo = 0.8 + 0.2 * std::sin(2 * M_PI * 3 * t);
    pcm[2 * i] = static_cast<int16_t>(std::clamp(left * tremolo + noise(rng), -32768.0, 32767.0));
    pcm[2 * i + 1] = static_cast<int16_t>(std::clamp(right * tremolo + noise(rng), -32768.0, 32767.0));
  }
  return pcm;
}

// The same PCM in both encoded forms, with the setup data each decoder needs. pcmBytes is the size
// of one decoded DAZOZ frame over both channels and sets the size of the output buffer.
struct Streams {
  std::vector<uint8_t> codecData;
  std::vector<std::vector<uint8_t>> dazozFrames;
  uint32_t pcmBytes = 0;
  std::vector<std::vector<uint8_t>> aacPackets;
  std::vector<uint8_t> aacExtradata;
  size_t dazozBytes = 0, aacBytes = 0;
};

// Encodes the PCM as 128 kb/s AAC. The codec must be open before the frame is set up, because
// opening fills in both frame_size and the extradata.
void EncodeAac(const std::vector<int16_t>& pcm, Streams& s) {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
  AVCodecContext* c = avcodec_alloc_context3(codec);
  c->sample_rate = kRate;
  c->sample_fmt = AV_SAMPLE_FMT_FLTP;
  av_channel_layout_default(&c->ch_layout, 2);
  c->bit_rate = 128000;
  c->thread_count = 1;
  c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  avcodec_open2(c, codec, nullptr);
  s.aacExtradata.assign(c->extradata, c->extradata + c->extradata_size);
  AVFrame* frame = av_frame_alloc();
  frame->format = c->sample_fmt;
  frame->nb_samples = c->frame_size;
  av_channel_layout_copy(&frame->ch_layout, &c->ch_layout);
  av_frame_get_buffer(frame, 0);
  AVPacket* pkt = av_packet_alloc();
  // Empties the encoder of finished packets, copying each one before its buffer is released.
  auto drain = [&] {
    while (avcodec_receive_packet(c, pkt) == 0) {
      s.aacPackets.emplace_back(pkt->data, pkt->data + pkt->size);
      s.aacBytes += static_cast<size_t>(pkt->size);
      av_packet_unref(pkt);
    }
  };
  const size_t samples = pcm.size() / 2;
  // Takes whole frames and drops a shorter tail. With AAC's usual 1024 samples, 430 frames fit in
  // 441,000 and the last 680 samples are left out.
  for (size_t at = 0; at + static_cast<size_t>(c->frame_size) <= samples; at += static_cast<size_t>(c->frame_size)) {
    av_frame_make_writable(frame);
    for (int ch = 0; ch < 2; ++ch) {
      float* out = reinterpret_cast<float*>(frame->data[ch]);
      // The encoder wants one float plane per channel, so this picks out every second value and
      // scales it: -32768 becomes -1.0 and 16384 becomes 0.5.
      for (int i = 0; i < c->frame_size; ++i) out[i] = pcm[(at + static_cast<size_t>(i)) * 2 + static_cast<size_t>(ch)] / 32768.0f;
    }
    avcodec_send_frame(c, frame);
    drain();
  }
  // The null frame makes the encoder release what it has buffered, which the final drain stores.
  avcodec_send_frame(c, nullptr);
  drain();
  avcodec_free_context(&c);
  av_frame_free(&frame);
  av_packet_free(&pkt);
}

const Streams& TheStreams() {
  static const Streams streams = [] {
    Streams s;
    const std::vector<int16_t> pcm = Source();
    davenc::DazozEncoderConfig config;  // 44.1 kHz stereo, 8192 bits per channel per frame
    davenc::DazozEncoder enc(config);
    s.codecData = enc.CodecData();
    // Counts int16 values over both channels, so it is the step through the interleaved PCM.
    // Doubled below, it gives the bytes per frame.
    const size_t frameSamples = static_cast<size_t>(enc.FrameLength()) * 2;
    for (size_t at = 0; at + frameSamples <= pcm.size(); at += frameSamples) {
      s.dazozFrames.push_back(enc.EncodeFrame(pcm.data() + at));
      s.dazozBytes += s.dazozFrames.back().size();
    }
    s.pcmBytes = static_cast<uint32_t>(frameSamples * 2);
    EncodeAac(pcm, s);
    return s;
  }();
  return streams;
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Seconds of audio decoded by one pass over the AAC packets.
double DecodeAacOnce(const Streams& s) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_AAC);
  AVCodecContext* c = avcodec_alloc_context3(codec);
  c->thread_count = 1;
  // Allocated with libavutil because the context takes ownership, and with the zeroed padding that
  // libavcodec's readers need behind the data.
  c->extradata = static_cast<uint8_t*>(av_mallocz(s.aacExtradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
  std::copy(s.aacExtradata.begin(), s.aacExtradata.end(), c->extradata);
  c->extradata_size = static_cast<int>(s.aacExtradata.size());
  avcodec_open2(c, codec, nullptr);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  int64_t samples = 0;
  for (const auto& p : s.aacPackets) {
    av_new_packet(pkt, static_cast<int>(p.size()));
    std::copy(p.begin(), p.end(), pkt->data);
    avcodec_send_packet(c, pkt);
    av_packet_unref(pkt);
    while (avcodec_receive_frame(c, frame) == 0) samples += frame->nb_samples;
  }
  // Flushes the decoder, so that delayed frames also count towards the audio length.
  avcodec_send_packet(c, nullptr);
  while (avcodec_receive_frame(c, frame) == 0) samples += frame->nb_samples;
  avcodec_free_context(&c);
  av_frame_free(&frame);
  av_packet_free(&pkt);
  // nb_samples counts samples per channel, so dividing by the rate alone gives seconds.
  return static_cast<double>(samples) / kRate;
}

// Seconds of audio decoded by one pass over the DAZOZ frames, one call per frame as the container layer makes them.
double DecodeDazozOnce(const Streams& s, std::vector<int16_t>& out) {
  // The decoder is opened on a copy private to this pass, which leaves the shared streams
  // untouched.
  std::vector<uint8_t> codec = s.codecData;
  dav::DazozPcmFormat format;
  int status = 0;
  dav::DazozDecoder* d = dav::DazozOpen(codec.data(), codec.size(), &format, &status);
  double seconds = 0;
  for (const auto& frame : s.dazozFrames) {
    // Both are passed by address: written goes in as the room in out and is read back as the
    // number of bytes produced.
    uint32_t in = static_cast<uint32_t>(frame.size()), written = s.pcmBytes;
    dav::DazozDecode(d, frame.data(), &in, out.data(), &written, nullptr);
    // A stereo 16-bit sample takes 4 bytes, so 176,400 bytes make one second.
    seconds += static_cast<double>(written) / 4 / kRate;
  }
  dav::DazozFree(d);
  return seconds;
}

// The anchor's times real time, measured once in this run (best of three passes).
double AnchorRealTime() {
  static const double x = [] {
    const Streams& s = TheStreams();
    double best = 0;
    for (int i = 0; i < 3; ++i) {
      const auto start = std::chrono::steady_clock::now();
      const double audio = DecodeAacOnce(s);
      // Audio seconds per wall clock second, so the highest value is the fastest pass: 10 s
      // decoded in 0.05 s is 200. Taking the best of three reduces the effect of a slow first pass
      // or other load.
      best = std::max(best, audio / Seconds(start));
    }
    return best;
  }();
  return x;
}

// Reports the average over all passes, whereas AnchorRealTime keeps its best one.
void BM_AacAnchor(benchmark::State& state) {
  const Streams& s = TheStreams();
  double audio = 0, seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    audio += DecodeAacOnce(s);
    seconds += Seconds(start);
  }
  state.counters["x_realtime"] = audio / seconds;
  state.counters["bytes_vs_dazoz"] = static_cast<double>(s.aacBytes) / static_cast<double>(s.dazozBytes);
}

void BM_DazozDecode(benchmark::State& state) {
  const Streams& s = TheStreams();
  // Obtained before the loop, so the anchor's passes do not fall into the measured time.
  const double anchor = AnchorRealTime();
  // Holds one frame and is reused for every decode call; pcmBytes is halved because the elements
  // are 2 bytes wide.
  std::vector<int16_t> out(s.pcmBytes / 2);
  double audio = 0, seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    audio += DecodeDazozOnce(s, out);
    seconds += Seconds(start);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["x_realtime"] = audio / seconds;
  // Above 1 means that DAZOZ decodes its audio faster than the anchor's best pass.
  state.counters["x_anchor"] = audio / seconds / anchor;
}

}  // namespace

BENCHMARK(BM_AacAnchor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DazozDecode)->Unit(benchmark::kMillisecond);
