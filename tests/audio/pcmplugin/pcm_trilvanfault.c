/* Test capture device on alsa-lib's external I/O plugin interface that fails on cue. */

/*
 * Configuration:
 *   pcm_type.trilvanfault { lib "/abs/path/to/this.so" }
 *   pcm.NAME { type trilvanfault  mode "overrun"  after 6000  [delay 300] }
 *
 * Capture only, S16_LE mono, interleaved read access, any rate from 8000 to 48000. Unpaced:
 * one period is always ready. Frame n of the stream carries the sample n mod 32768, so a
 * test can see where frames went missing.
 *
 * After `after` frames have been read, and no sooner than `delay` milliseconds after the start
 * (default 0; until then the stream holds at frame `after`, so that a reader that starts the
 * device before it queues its buffers always queues them first), depending on `mode`:
 *   "none"       nothing happens;
 *   "overrun"    one overrun (-EPIPE); 1000 frames of the stream are skipped, then it goes on;
 *   "suspend"    the stream is suspended (-ESTRPIPE) once; resume does not leave that state
 *                (as with plugins that do not resume), prepare does; then it goes on;
 *   "disconnect" the device is gone (-ENODEV from then on);
 *   "eio"        every read fails with -EIO (how the pulse plugin reports a lost server);
 *   "stall"      no frame arrives any more and the poll descriptor never becomes ready;
 *   "pause"      as "stall" for `pause` milliseconds (default 5000), then the stream goes
 *                on where it stopped (a sound server that was stopped for a while).
 */

#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>

#include <errno.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

enum fault_mode { MODE_NONE, MODE_OVERRUN, MODE_SUSPEND, MODE_DISCONNECT, MODE_EIO, MODE_STALL, MODE_PAUSE };

struct fault_pcm {
	snd_pcm_ioplug_t io;
	enum fault_mode mode;
	unsigned long after;	/* frames before the fault */
	unsigned long read;	/* frames handed to the application */
	unsigned long index;	/* stream position of the next frame */
	int fired;		/* the one-off faults have happened */
	long pause_ms;		/* how long "pause" stalls */
	double paused_at;	/* when the pause began (seconds, monotonic), or 0 */
	long delay_ms;		/* the fault comes no sooner than this after the start */
	double started_at;	/* when the stream started (seconds, monotonic) */
	snd_pcm_uframes_t ptr;	/* hardware position within the buffer */
	int ready_fd;		/* always readable */
	int idle_fd;		/* never readable */
};

static double monotonic_now(void)
{
	struct timespec t;
	clock_gettime(CLOCK_MONOTONIC, &t);
	return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

static int fault_due(const struct fault_pcm *f)
{
	return f->read >= f->after && monotonic_now() - f->started_at >= (double)f->delay_ms / 1000.0;
}

/* The stream delivers nothing now: a stall, or a pause that has not yet run out. */
static int fault_silent(struct fault_pcm *f)
{
	if (!fault_due(f))
		return 0;
	if (f->mode == MODE_STALL)
		return 1;
	if (f->mode != MODE_PAUSE || f->fired)
		return 0;
	if (f->paused_at == 0)
		f->paused_at = monotonic_now();
	if (monotonic_now() - f->paused_at < (double)f->pause_ms / 1000.0)
		return 1;
	f->fired = 1;
	return 0;
}

static int fault_start(snd_pcm_ioplug_t *io)
{
	struct fault_pcm *f = io->private_data;
	f->started_at = monotonic_now();
	return 0;
}

static int fault_stop(snd_pcm_ioplug_t *io)
{
	(void)io;
	return 0;
}

static int fault_prepare(snd_pcm_ioplug_t *io)
{
	struct fault_pcm *f = io->private_data;
	f->ptr = 0;
	return 0;
}

/* Keeps up to one period ahead of the application, never beyond the fault. */
static snd_pcm_sframes_t fault_pointer(snd_pcm_ioplug_t *io)
{
	struct fault_pcm *f = io->private_data;
	snd_pcm_uframes_t ahead = io->period_size;

	if (fault_due(f)) {
		switch (f->mode) {
		case MODE_OVERRUN:
			if (!f->fired) {
				f->fired = 1;
				f->index += 1000;
				return -EPIPE;
			}
			break;
		case MODE_SUSPEND:
			if (!f->fired) {
				f->fired = 1;
				f->index += 1000;
				snd_pcm_ioplug_set_state(io, SND_PCM_STATE_SUSPENDED);
				return f->ptr;
			}
			break;
		case MODE_DISCONNECT:
			snd_pcm_ioplug_set_state(io, SND_PCM_STATE_DISCONNECTED);
			return f->ptr;
		case MODE_STALL:
		case MODE_PAUSE:
			if (fault_silent(f))
				return f->ptr;
			break;
		default:
			break;
		}
	} else if (f->mode != MODE_NONE && f->read >= f->after) {
		ahead = 0;	/* held at the fault until the delay has passed */
	} else if (f->mode != MODE_NONE && f->after - f->read < ahead) {
		ahead = f->after - f->read;
	}
	f->ptr = (io->appl_ptr + ahead) % io->buffer_size;
	return f->ptr;
}

static snd_pcm_sframes_t fault_transfer(snd_pcm_ioplug_t *io, const snd_pcm_channel_area_t *areas,
					snd_pcm_uframes_t offset, snd_pcm_uframes_t size)
{
	struct fault_pcm *f = io->private_data;
	char *base = (char *)areas[0].addr + (areas[0].first + offset * areas[0].step) / 8;
	snd_pcm_uframes_t i;

	if (f->mode == MODE_EIO && fault_due(f))
		return -EIO;
	for (i = 0; i < size; i++) {
		short sample = (short)(f->index++ % 32768);
		memcpy(base + i * (areas[0].step / 8), &sample, sizeof sample);
	}
	f->read += size;
	return (snd_pcm_sframes_t)size;
}

static int fault_poll_descriptors_count(snd_pcm_ioplug_t *io)
{
	(void)io;
	return 1;
}

static int fault_poll_descriptors(snd_pcm_ioplug_t *io, struct pollfd *pfd, unsigned int space)
{
	struct fault_pcm *f = io->private_data;
	if (space < 1)
		return 0;
	pfd->fd = fault_silent(f) ? f->idle_fd : f->ready_fd;
	pfd->events = POLLIN;
	pfd->revents = 0;
	return 1;
}

static int fault_poll_revents(snd_pcm_ioplug_t *io, struct pollfd *pfd, unsigned int nfds,
			      unsigned short *revents)
{
	(void)io;
	*revents = nfds ? pfd->revents : 0;
	return 0;
}

static int fault_close(snd_pcm_ioplug_t *io)
{
	struct fault_pcm *f = io->private_data;
	close(f->ready_fd);
	close(f->idle_fd);
	free(f);
	return 0;
}

static const snd_pcm_ioplug_callback_t fault_callback = {
	.start = fault_start,
	.stop = fault_stop,
	.pointer = fault_pointer,
	.transfer = fault_transfer,
	.close = fault_close,
	.prepare = fault_prepare,
	.poll_descriptors_count = fault_poll_descriptors_count,
	.poll_descriptors = fault_poll_descriptors,
	.poll_revents = fault_poll_revents,
};

static int parse_mode(const char *text, enum fault_mode *mode)
{
	static const struct { const char *name; enum fault_mode mode; } modes[] = {
		{ "none", MODE_NONE }, { "overrun", MODE_OVERRUN }, { "suspend", MODE_SUSPEND },
		{ "disconnect", MODE_DISCONNECT }, { "eio", MODE_EIO }, { "stall", MODE_STALL },
		{ "pause", MODE_PAUSE },
	};
	size_t i;
	for (i = 0; i < sizeof modes / sizeof modes[0]; i++) {
		if (strcmp(text, modes[i].name) == 0) {
			*mode = modes[i].mode;
			return 0;
		}
	}
	return -EINVAL;
}

SND_PCM_PLUGIN_DEFINE_FUNC(trilvanfault)
{
	snd_config_iterator_t i, next;
	enum fault_mode fmode = MODE_NONE;
	long after = 0;
	long pause = 5000;
	long delay = 0;
	struct fault_pcm *f;
	int err;
	static const unsigned int access[] = { SND_PCM_ACCESS_RW_INTERLEAVED };
	static const unsigned int formats[] = { SND_PCM_FORMAT_S16_LE };

	(void)root;
	if (stream != SND_PCM_STREAM_CAPTURE)
		return -EINVAL;
	snd_config_for_each(i, next, conf) {
		snd_config_t *n = snd_config_iterator_entry(i);
		const char *id, *text;
		if (snd_config_get_id(n, &id) < 0)
			continue;
		if (strcmp(id, "comment") == 0 || strcmp(id, "type") == 0 || strcmp(id, "hint") == 0)
			continue;
		if (strcmp(id, "mode") == 0) {
			if (snd_config_get_string(n, &text) < 0 || parse_mode(text, &fmode) < 0)
				return -EINVAL;
			continue;
		}
		if (strcmp(id, "pause") == 0) {
			if (snd_config_get_integer(n, &pause) < 0 || pause < 0)
				return -EINVAL;
			continue;
		}
		if (strcmp(id, "delay") == 0) {
			if (snd_config_get_integer(n, &delay) < 0 || delay < 0)
				return -EINVAL;
			continue;
		}
		if (strcmp(id, "after") == 0) {
			if (snd_config_get_integer(n, &after) < 0 || after < 0)
				return -EINVAL;
			continue;
		}
		return -EINVAL;
	}

	f = calloc(1, sizeof *f);
	if (!f)
		return -ENOMEM;
	f->mode = fmode;
	f->after = (unsigned long)after;
	f->pause_ms = pause;
	f->delay_ms = delay;
	f->ready_fd = eventfd(1, EFD_CLOEXEC);
	f->idle_fd = eventfd(0, EFD_CLOEXEC);
	f->io.version = SND_PCM_IOPLUG_VERSION;
	f->io.name = "trilvan fault-injecting capture device";
	f->io.callback = &fault_callback;
	f->io.private_data = f;
	f->io.poll_fd = f->ready_fd;
	f->io.poll_events = POLLIN;
	err = snd_pcm_ioplug_create(&f->io, name, stream, mode);
	if (err < 0) {
		close(f->ready_fd);
		close(f->idle_fd);
		free(f);
		return err;
	}
	if ((err = snd_pcm_ioplug_set_param_list(&f->io, SND_PCM_IOPLUG_HW_ACCESS, 1, access)) < 0 ||
	    (err = snd_pcm_ioplug_set_param_list(&f->io, SND_PCM_IOPLUG_HW_FORMAT, 1, formats)) < 0 ||
	    (err = snd_pcm_ioplug_set_param_minmax(&f->io, SND_PCM_IOPLUG_HW_CHANNELS, 1, 1)) < 0 ||
	    (err = snd_pcm_ioplug_set_param_minmax(&f->io, SND_PCM_IOPLUG_HW_RATE, 8000, 48000)) < 0 ||
	    (err = snd_pcm_ioplug_set_param_minmax(&f->io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 64, 1 << 20)) < 0 ||
	    (err = snd_pcm_ioplug_set_param_minmax(&f->io, SND_PCM_IOPLUG_HW_PERIODS, 2, 64)) < 0) {
		snd_pcm_ioplug_delete(&f->io);
		return err;
	}
	*pcmp = f->io.pcm;
	return 0;
}

SND_PCM_PLUGIN_SYMBOL(trilvanfault);
