// Shared fixtures of the DAV file tests: whole clips made with the writer and both test encoders.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/dav/dav_test_support.h"
#include "tools/dav_file_writer.h"
#include "tools/dav_video_encoder.h"
#include "tools/dazoz_encoder.h"

namespace davtest {

// Builds a complete clip in memory and keeps beside it what a decoder should give back. A spec
// sets picture size, timing and audio format; MakeDavClip runs both encoders over synthetic
// pictures and sine tones and hands the results to one writer. The codec records go in before the
// first unit, and units then follow in time order, a picture ahead of the audio that begins while
// it is shown.
struct DavClipSpec {
  int width = 176;
  int height = 144;
  int frames = 100;
  int frameMs = 40;
  int keyEvery = 25;
  bool audio = true;
  int channels = 2;
  uint32_t sampleRate = 44100;
  int audioBitRate = 8192;
  // Must be at least 1, because the audio loop ends by advancing through these blocks.
  int blocksPerUnit = 2;
  bool info = true;
  bool longFields = false;
  bool filler = true;  // a filler unit after every key picture
  // Tones written into the audio, in Hz (left, right).
  double toneLeft = 440.0;
  double toneRight = 1000.0;
};

struct DavClip {
  std::vector<uint8_t> bytes;
  std::vector<davenc::DavFrame> reconstruction;  // per picture, what planar output without filtering shows
  std::vector<int16_t> pcm;                       // the audio as encoded, interleaved
  // The size the encoder works with; source pictures are drawn at this size, not at the spec's.
  int codedWidth = 0;
  int codedHeight = 0;
  int audioFrames = 0;
};

inline DavClip MakeDavClip(const DavClipSpec& spec) {
  DavClip clip;
  davenc::DavEncoderConfig config;
  config.width = spec.width;
  config.height = spec.height;
  davenc::DavVideoEncoder video(config);
  clip.codedWidth = video.CodedWidth();
  clip.codedHeight = video.CodedFrameHeight();
  davenc::DazozEncoderConfig audioConfig;
  audioConfig.channels = spec.channels;
  audioConfig.sampleRate = spec.sampleRate;
  audioConfig.bitRate = spec.audioBitRate;
  davenc::DazozEncoder audio(audioConfig);

  davenc::DavFileWriter writer;
  writer.AddVideoRecord(video.CodecData(), spec.frameMs);
  if (spec.audio) writer.AddAudioRecord(audio.CodecData());
  if (spec.info) writer.AddInfoRecord(davenc::DavInfoRecord{});

  const int frameLength = audio.FrameLength();
  const int64_t totalMs = static_cast<int64_t>(spec.frames) * spec.frameMs;
  // Whole audio frames only, rounded down. By default 4000 ms at 44100 Hz is 176400 samples, which
  // holds 68 frames of 2560.
  const int audioFrames = spec.audio ? static_cast<int>(totalMs * spec.sampleRate / 1000 / frameLength) : 0;
  clip.audioFrames = audioFrames;
  int nextAudio = 0;
  // Start time of a block, worked out from its index so that rounding does not add up: block 1 at
  // 44100 Hz starts at 58 ms, block 2 at 116 ms.
  auto blockMs = [&](int block) {
    return static_cast<uint32_t>(static_cast<int64_t>(block) * frameLength * 1000 / spec.sampleRate);
  };
  for (int i = 0; i < spec.frames; ++i) {
    const uint32_t ts = static_cast<uint32_t>(i * spec.frameMs);
    const bool key = i % spec.keyEvery == 0;
    davenc::DavPictureOptions options;
    options.intra = key;
    writer.AddVideoUnit(ts, video.Encode(MovingFrame(clip.codedWidth, clip.codedHeight, false, i), options), key,
                        spec.longFields);
    clip.reconstruction.push_back(video.Reconstruction());
    if (key && spec.filler) writer.AddFillerUnit(ts, 17);
    // Audio blocks that begin before the next picture follow it.
    while (nextAudio < audioFrames && blockMs(nextAudio) < ts + static_cast<uint32_t>(spec.frameMs)) {
      std::vector<std::vector<uint8_t>> blocks;
      // Kept because the loop below moves nextAudio on, while the unit is stamped with its first
      // block's time. The last unit may hold fewer blocks than the others.
      const int first = nextAudio;
      for (int b = 0; b < spec.blocksPerUnit && nextAudio < audioFrames; ++b, ++nextAudio) {
        std::vector<int16_t> pcm(static_cast<size_t>(frameLength * spec.channels));
        for (int s = 0; s < frameLength; ++s) {
          // Time runs from the start of the clip, so the tones keep their phase from block to
          // block.
          const double t = static_cast<double>(nextAudio * frameLength + s) / spec.sampleRate;
          pcm[static_cast<size_t>(s * spec.channels)] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * spec.toneLeft * t));
          if (spec.channels == 2)
            pcm[static_cast<size_t>(s * 2 + 1)] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * spec.toneRight * t));
        }
        clip.pcm.insert(clip.pcm.end(), pcm.begin(), pcm.end());
        blocks.push_back(audio.EncodeFrame(pcm.data()));
      }
      writer.AddAudioUnit(blockMs(first), blocks, true, spec.longFields);
    }
  }
  clip.bytes = writer.Bytes();
  return clip;
}

}  // namespace davtest
