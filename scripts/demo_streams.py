#!/usr/bin/env python3
"""The demo catalogue's streams, on this machine: Icecast fed by ffmpeg with
one gentle signal per mount, an HLS stream, and a web server with the
playlists and the web-only station's page. The stations that use them are in
server/Demo.cpp; keep the two in step.

    demo_streams.py start STATE_DIR   # prints STREAMS=… and PAGES=… (also in STATE_DIR/demo.env)
    demo_streams.py stop STATE_DIR
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import localstreams as ls  # noqa: E402

P = "2*PI"
# name: aevalsrc expression (or full lavfi input arguments)
SIGNALS = {
    # a bright A-major chord that swells and settles
    "sunrise": f"(0.12*sin({P}*220*t)+0.08*sin({P}*277.18*t)+0.08*sin({P}*329.63*t))"
               f"*(0.75+0.25*sin({P}*0.2*t))",
    # tower bells: two partials ringing out every 1.5 s
    "belltower": f"0.3*sin({P}*660*t)*exp(-3*mod(t,1.5))+0.15*sin({P}*1320*t)*exp(-5*mod(t,1.5))",
    # a soft G-minor chord with a slow pulse
    "nightowl": f"(0.1*sin({P}*196*t)+0.08*sin({P}*233.08*t)+0.08*sin({P}*293.66*t))"
                f"*(0.6+0.4*sin({P}*0.5*t))",
    # a plucked C-major arpeggio, two notes a second
    "harbour": f"0.3*sin({P}*261.63*pow(2,(4*between(mod(t*2,4),1,2)+7*between(mod(t*2,4),2,3)"
               f"+12*gte(mod(t*2,4),3))/12)*t)*exp(-4*mod(t,0.5))",
    # an open fifth on D, breathing
    "meadow": f"(0.15*sin({P}*146.83*t)+0.1*sin({P}*220*t))*(0.7+0.3*sin({P}*0.25*t))",
    # bells on a pentatonic scale
    "aurora": f"0.25*sin({P}*523.25*pow(2,(2*between(mod(t,5),1,2)+4*between(mod(t,5),2,3)"
              f"+7*between(mod(t,5),3,4)+9*gte(mod(t,5),4))/12)*t)*exp(-2.5*mod(t,1))",
    # a gently pulsing G
    "relay": f"0.2*sin({P}*392*t)*(0.55+0.45*sin({P}*1*t))",
    # two chimes a major third apart
    "garden": f"0.2*sin({P}*329.63*t)*exp(-2*mod(t,2))+0.2*sin({P}*415.3*t)*exp(-2*mod(t+1,2))",
    # a tone with a slow vibrato
    "drift": f"0.2*sin({P}*300*t+3*sin({P}*0.1*t))",
}

MP3 = (["-c:a", "libmp3lame", "-b:a", "128k"], "mp3", "audio/mpeg")
# mount: (signal, codec arguments, muxer, content type)
MOUNTS = {
    "sunrise.mp3": ("sunrise", *MP3),
    "lakeside.ogg": ("waves", ["-c:a", "libvorbis", "-b:a", "112k"], "ogg", "application/ogg"),
    "belltower.aac": ("belltower", ["-c:a", "aac", "-b:a", "128k"], "adts", "audio/aac"),
    "nightowl.opus": ("nightowl", ["-c:a", "libopus", "-b:a", "96k"], "ogg", "application/ogg"),
    "harbour.mp3": ("harbour", *MP3),
    "meadow.mp3": ("meadow", *MP3),
    "aurora.mp3": ("aurora", *MP3),
    "relay.mp3": ("relay", *MP3),
    "garden.ogg": ("garden", ["-c:a", "libvorbis", "-b:a", "112k"], "ogg", "application/ogg"),
}

# What the MP3 and AAC mounts say they play now.
TITLES = {
    "sunrise.mp3": "Morning Chorus - First Light",
    "belltower.aac": "The Bells of Saint Anne - Noon Peal",
    "harbour.mp3": "Low Tide - Foghorn Suite No. 2",
    "meadow.mp3": "Sally Gardens (live at the Crane Bar)",
    "aurora.mp3": "Northern Lights - Slow Drift",
    "relay.mp3": "Relay Test Signal",
}


def source(signal):
    if signal == "waves":  # brown noise, softened, rising and falling like a shore
        return ["-re", "-f", "lavfi", "-i", "anoisesrc=color=brown:amplitude=0.5:r=44100",
                "-af", "lowpass=f=500,tremolo=f=0.12:d=0.7", "-ac", "2"]
    return ["-re", "-f", "lavfi", "-i", f"aevalsrc=exprs='{SIGNALS[signal]}':s=44100", "-ac", "2"]


# station id: (initials, top colour, bottom colour) of its cover, an SVG under
# covers/<id>.svg. Keep the ids in step with server/Demo.cpp.
COVERS = {
    "demo-sunrise": ("SF", "#F6B042", "#E0475B"),
    "demo-lakeside": ("LA", "#4FA3C7", "#1E5F74"),
    "demo-belltower": ("BT", "#B58D3D", "#6B4E16"),
    "demo-nightowl": ("NO", "#3B3F7A", "#12142E"),
    "demo-harbour": ("HR", "#2AA3B5", "#147887"),
    "demo-meadow": ("MF", "#8CC152", "#3E7A1E"),
    "demo-aurora": ("AC", "#6BD6B0", "#5B3F9E"),
    "demo-drift": ("DL", "#E86CB0", "#6A2C91"),
    "demo-relay": ("RR", "#E9573F", "#8E2B1B"),
    "demo-garden": ("GW", "#A0D468", "#2E7D32"),
    "demo-sunrise-hq": ("SF+", "#FFCE54", "#E9573F"),
    "demo-evening": ("EC", "#967ADC", "#3B2A6E"),
}


def cover_svg(initials, top, bottom):
    return (
        '<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" viewBox="0 0 256 256">\n'
        '<defs><linearGradient id="g" x1="0" y1="0" x2="0" y2="1">'
        f'<stop offset="0" stop-color="{top}"/><stop offset="1" stop-color="{bottom}"/>'
        '</linearGradient></defs>\n'
        '<rect width="256" height="256" rx="28" fill="url(#g)"/>\n'
        '<circle cx="128" cy="128" r="84" fill="none" stroke="#ffffff" stroke-opacity="0.25" '
        'stroke-width="10"/>\n'
        '<text x="128" y="150" text-anchor="middle" font-family="sans-serif" font-weight="bold" '
        f'font-size="{72 if len(initials) < 3 else 60}" fill="#ffffff">{initials}</text>\n'
        '</svg>\n')


def write_pages(www, streams):
    os.makedirs(os.path.join(www, "playlists"), exist_ok=True)
    os.makedirs(os.path.join(www, "web"), exist_ok=True)
    os.makedirs(os.path.join(www, "covers"), exist_ok=True)
    for station, look in COVERS.items():
        with open(os.path.join(www, "covers", station + ".svg"), "w") as f:
            f.write(cover_svg(*look))
    files = {
        "playlists/harbour.pls": "[playlist]\nNumberOfEntries=1\n"
                                 f"File1={streams}/harbour.mp3\nTitle1=Harbour Radio\nLength1=-1\n"
                                 "Version=2\n",
        # the first entry is a port nothing listens on: the player moves on
        "playlists/relay.pls": "[playlist]\nNumberOfEntries=2\n"
                               "File1=http://127.0.0.1:9/relay.mp3\nTitle1=Relay Radio (off air)\n"
                               f"File2={streams}/relay.mp3\nTitle2=Relay Radio\nVersion=2\n",
        "playlists/meadow.m3u": f"#EXTM3U\n#EXTINF:-1,Meadow FM\n{streams}/meadow.mp3\n",
        "playlists/aurora.asx": "<asx version=\"3.0\">\n  <title>Aurora Classics</title>\n"
                                f"  <entry><ref href=\"{streams}/aurora.mp3\"/></entry>\n</asx>\n",
        "web/garden.html": "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">"
                           "<title>Garden Web Radio</title></head>\n"
                           "<body style=\"font-family:sans-serif;background:#eef5ea\">\n"
                           "<h1>Garden Web Radio</h1><p>Two chimes, a major third apart.</p>\n"
                           f"<audio src=\"{streams}/garden.ogg\" autoplay controls></audio>\n"
                           "</body></html>\n",
        "web/about.html": "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">"
                          "<title>Velmora demo stations</title></head>\n"
                          "<body><h1>Velmora demo stations</h1><p>Every station in the demo "
                          "catalogue is served from this machine by ./run.</p></body></html>\n",
    }
    for name, text in files.items():
        with open(os.path.join(www, name), "w") as f:
            f.write(text)


def start(state):
    port, password, procs = ls.start_icecast(state)
    streams = f"http://127.0.0.1:{port}"
    for mount, (signal, codec, muxer, ctype) in MOUNTS.items():
        ls.feed_mount(state, procs, port, password, mount, source(signal), codec, muxer, ctype)
    www = os.path.join(state, "www")
    write_pages(www, streams)
    ls.feed_hls(state, procs, "drift", source("drift"), os.path.join(www, "hls"))
    pages = f"http://127.0.0.1:{ls.start_http(state, procs, www)}"
    for mount in MOUNTS:
        ls.wait_until("icecast mount /" + mount, lambda m=mount: ls.answers(f"{streams}/{m}"), procs)
    ls.wait_until("HLS stream", lambda: ls.answers(f"{pages}/hls/drift.m3u8"), procs)
    for mount, song in TITLES.items():
        ls.set_title(port, password, mount, song)
    env = f"STREAMS={streams}\nPAGES={pages}\n"
    with open(os.path.join(state, "demo.env"), "w") as f:
        f.write(env)
    print(env, end="")


def main():
    if len(sys.argv) == 3 and sys.argv[1] in ("start", "stop"):
        state = os.path.abspath(sys.argv[2])
        try:
            (start if sys.argv[1] == "start" else ls.stop)(state)
        except RuntimeError as e:
            ls.stop(state)
            sys.exit(f"demo_streams: {e} (logs in {sys.argv[2]})")
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
