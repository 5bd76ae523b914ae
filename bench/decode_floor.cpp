// The least a program that plays a stream with this system's FFmpeg can cost:
// it opens the address, decodes the first audio stream and converts it to
// 16-bit PCM like the player does, and throws the samples away. No sound
// server, no Qt, no threads of its own. player_bench.py builds it and reports
// its CPU and peak RSS beside the players'.
//
//   decode_floor URL
//
// Runs until SIGTERM/SIGINT or the end of the input.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
}

#include <csignal>
#include <cstdio>
#include <vector>

namespace {

volatile std::sig_atomic_t g_stop = 0;

int interrupted(void*) { return g_stop; }

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: decode_floor URL\n");
    return 2;
  }
  std::signal(SIGTERM, [](int) { g_stop = 1; });
  std::signal(SIGINT, [](int) { g_stop = 1; });
  av_log_set_level(AV_LOG_QUIET);
  avformat_network_init();
  AVFormatContext* input = avformat_alloc_context();
  input->interrupt_callback.callback = interrupted;
  input->format_probesize = 32 * 1024;  // as the player does
  if (avformat_open_input(&input, argv[1], nullptr, nullptr) < 0 ||
      avformat_find_stream_info(input, nullptr) < 0)
    return 1;
  const int audio = av_find_best_stream(input, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (audio < 0) return 1;
  const AVCodec* codec = avcodec_find_decoder(input->streams[audio]->codecpar->codec_id);
  AVCodecContext* decoder = avcodec_alloc_context3(codec);
  if (!codec || avcodec_parameters_to_context(decoder, input->streams[audio]->codecpar) < 0 ||
      avcodec_open2(decoder, codec, nullptr) < 0)
    return 1;
  SwrContext* convert = nullptr;
  AVChannelLayout out;
  av_channel_layout_default(&out, decoder->ch_layout.nb_channels);
  if (swr_alloc_set_opts2(&convert, &out, AV_SAMPLE_FMT_S16, decoder->sample_rate,
                          &decoder->ch_layout, decoder->sample_fmt, decoder->sample_rate, 0,
                          nullptr) < 0 ||
      swr_init(convert) < 0)
    return 1;
  std::vector<uint8_t> pcm(262144);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  while (!g_stop && av_read_frame(input, packet) >= 0) {
    if (packet->stream_index == audio && avcodec_send_packet(decoder, packet) >= 0) {
      while (avcodec_receive_frame(decoder, frame) == 0) {
        uint8_t* dst = pcm.data();
        swr_convert(convert, &dst, int(pcm.size() / 2 / size_t(out.nb_channels)),
                    const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
        av_frame_unref(frame);
      }
    }
    av_packet_unref(packet);
  }
  av_frame_free(&frame);
  av_packet_free(&packet);
  swr_free(&convert);
  avcodec_free_context(&decoder);
  avformat_close_input(&input);
  return 0;
}
