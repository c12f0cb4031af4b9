// A stand-in for the Ozon page's speech service, recording its calls.
"use strict";

const { STATIC } = require("./page.js");

// Ozon's speech service: files listed in `files` (or "all") exist (a created one after `publishAfter`
// downloads); `playAudio` lasts the audio's duration or until stopped.
function fakeService({ files = [], publishAfter = 0, duration = 1, state = "running", prepareMs = 0,
  audioContext = { decodeAudioData: async (bytes) => ({ duration, bytes }) } } = {}) {
  const calls = [];
  const existing = new Set(files);
  const created = new Map();
  let stopPlaying = null;
  const service = {
    calls,
    audioContext: Object.assign(audioContext, { state }),
    encoder: { encode: (text) => encodeURIComponent(text) },
    api: {
      async getFile(url) {
        calls.push(["getFile", url]);
        if (prepareMs) await new Promise((resolve) => setTimeout(resolve, prepareMs));
        const file = url.split("?")[0];
        if (files === "all" || existing.has(file)) return "bytes of " + file;
        if (created.has(file)) {
          const left = created.get(file);
          if (left <= 0) return "bytes of " + file;
          created.set(file, left - 1);
        }
        throw new Error("file not found");
      },
    },
    getVoice: async () => ({ code: "female" }),
    getVoiceSettings: async () => ({ speed: 1.15, volume: 0.8 }),
    getVoiceEnum: (voice) => voice.code.toUpperCase(),
    createUrlByCode: (code, voice, speed) => `${STATIC}/voice/${code}_${voice.code}_${speed}.wav`,
    async createFile(request) {
      calls.push(["createFile", request]);
      created.set(service.createUrlByCode(request.code, { code: "female" }, 1.15), publishAfter);
    },
    activate: async () => { calls.push(["activate"]); },
    playAudio(audio) {
      calls.push(["playAudio", audio.bytes]);
      return new Promise((resolve) => {
        stopPlaying = resolve;
        setTimeout(resolve, audio.duration * 1000);
      });
    },
    tryToStopPrevPlay() {
      calls.push(["stop", Date.now()]);
      if (stopPlaying) stopPlaying();
    },
    playAudioByTextAndVoice(text) {
      calls.push(["page", text]);
      return new Promise((resolve) => setTimeout(() => resolve("said " + text), 100));
    },
    playSound(name) {
      calls.push(["sound", name]);
      throw new Error("no such sound");
    },
  };
  return service;
}

module.exports = { fakeService };
