#include "player/StreamDecoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libswresample/swresample.h>
}

#include <cstring>

#include "player/LeadingSilence.h"
#include "player/Player.h"

namespace velmora {
namespace {

// A live stream may carry a few damaged packets (a reconnect, a chain
// change); only a run this long of undecodable ones takes a buffer out.
constexpr int kMaxConsecutiveDecodeErrors = 16;

}  // namespace

StreamDecoder::StreamDecoder(PacketQueue& packets, const std::atomic<int32_t>& state)
    : packets_(packets), state_(state) {}

StreamDecoder::~StreamDecoder() {
  av_frame_free(&frame_);
  swr_free(&resampler_);
  avcodec_free_context(&codecContext_);
}

bool StreamDecoder::open(const AVCodecParameters* params) {
  codec_ = avcodec_find_decoder(params->codec_id);
  codecContext_ = codec_ ? avcodec_alloc_context3(codec_) : nullptr;
  frame_ = av_frame_alloc();
  if (!codecContext_ || !frame_ || avcodec_parameters_to_context(codecContext_, params) < 0 ||
      avcodec_open2(codecContext_, codec_, nullptr) < 0) {
    return false;
  }

  // The decoder's own channel count throughout: the PCM we hand over is
  // converted to exactly this layout.
  const uint32_t channels = uint32_t(codecContext_->ch_layout.nb_channels);
  streamDesc_ = {};
  streamDesc_.sampleRate = codecContext_->sample_rate;
  streamDesc_.formatId = kAudioFormatLinearPCM;
  streamDesc_.formatFlags = kLinearPCMFormatFlagIsSignedInteger;
  streamDesc_.bytesPerPacket = 2 * channels;
  streamDesc_.framesPerPacket = 1;
  streamDesc_.bytesPerFrame = 2 * channels;
  streamDesc_.channelsPerFrame = channels;
  streamDesc_.bitsPerChannel =
      params->bits_per_coded_sample ? uint32_t(params->bits_per_coded_sample) : 16;
  return true;
}

int StreamDecoder::decodeInto(AudioQueueBuffer* buffer) {
  int errors = 0;
  for (;;) {
    if (packetPending_) {
      const int received = avcodec_receive_frame(codecContext_, frame_);
      if (received == 0) {
        int bytes = convertFrame(buffer);
        av_frame_unref(frame_);
        if (bytes < 0) return -1;
        if (droppingLeadingSilence_) bytes = dropLeadingSilence(buffer, bytes);
        if (bytes > 0) return bytes;
        continue;  // the step produced no samples (or only lead-in zeros): go on decoding
      }
      packetPending_ = false;
      if (received != AVERROR(EAGAIN) && ++errors >= kMaxConsecutiveDecodeErrors) return -1;
    }
    const int32_t s = state_.load();
    if (s != Player::kConnecting && s != Player::kPlaying) return -1;
    AVPacket packet{};
    // Never waits: the thread that runs the callbacks also keeps the watchdog.
    const int got = packets_.getPacket(&packet, 0);
    if (got <= 0) return got;
    if (packet.size == 0) {
      av_packet_unref(&packet);
      continue;
    }
    const int sent = avcodec_send_packet(codecContext_, &packet);
    av_packet_unref(&packet);
    if (sent < 0 && ++errors >= kMaxConsecutiveDecodeErrors) return -1;
    // Even a rejected packet leaves frames of earlier ones to collect.
    packetPending_ = true;
  }
}

int StreamDecoder::dropLeadingSilence(AudioQueueBuffer* buffer, int bytes) {
  const int channels = int(streamDesc_.channelsPerFrame);
  const size_t frameBytes = size_t(2 * channels);
  const size_t frames = size_t(bytes) / frameBytes;
  auto* samples = static_cast<int16_t*>(buffer->audioData);
  const size_t first = firstSoundingFrame(samples, frames, channels);
  if (first == frames &&
      droppedSilentFrames_ + int64_t(frames) <= int64_t(streamDesc_.sampleRate) / 2) {
    droppedSilentFrames_ += int64_t(frames);
    return 0;
  }
  droppingLeadingSilence_ = false;
  if (first == 0 || first == frames) return bytes;
  std::memmove(samples, samples + first * size_t(channels), (frames - first) * frameBytes);
  return int((frames - first) * frameBytes);
}

int StreamDecoder::convertFrame(AudioQueueBuffer* buffer) {
  const int outChannels = int(streamDesc_.channelsPerFrame);
  const int outRate = int(streamDesc_.sampleRate);
  // A chained stream may change rate or layout mid-way: convert back to the
  // format the output queue was created for.
  const uint64_t layoutHash = frame_->ch_layout.order == AV_CHANNEL_ORDER_NATIVE
                                  ? frame_->ch_layout.u.mask
                                  : uint64_t(frame_->ch_layout.nb_channels) << 56;
  if (!resampler_ || resamplerFormat_ != frame_->format || resamplerRate_ != frame_->sample_rate ||
      resamplerLayoutHash_ != layoutHash) {
    swr_free(&resampler_);
    AVChannelLayout outLayout;
    av_channel_layout_default(&outLayout, outChannels);
    const int allocated =
        swr_alloc_set_opts2(&resampler_, &outLayout, AV_SAMPLE_FMT_S16, outRate, &frame_->ch_layout,
                            AVSampleFormat(frame_->format), frame_->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&outLayout);
    if (allocated < 0 || swr_init(resampler_) < 0) {
      swr_free(&resampler_);
      return -1;
    }
    resamplerFormat_ = frame_->format;
    resamplerRate_ = frame_->sample_rate;
    resamplerLayoutHash_ = layoutHash;
  }
  const int maxSamples = swr_get_out_samples(resampler_, frame_->nb_samples);
  if (maxSamples < 0 || int64_t(maxSamples) * outChannels * 2 > buffer->audioDataBytesCapacity)
    return -1;  // more than a buffer holds counts as a failed step
  auto* out = static_cast<uint8_t*>(buffer->audioData);
  const int samples =
      swr_convert(resampler_, &out, maxSamples, const_cast<const uint8_t**>(frame_->extended_data),
                  frame_->nb_samples);
  return samples < 0 ? -1 : samples * outChannels * 2;
}

}  // namespace velmora
