/* Test sound card on alsa-lib's external control plugin interface; its state lives in a text file. */

/*
 * Configuration:
 *   ctl_type.trilvantest { lib "/abs/path/to/this.so" }
 *   ctl.NAME { type trilvantest  state "/abs/state/file"
 *              variant "input-source" | "capture-source" | "usb-selector" }
 *
 * "input-source" presents a codec with an "Input Source" selector (one enumerated capture element
 * for alsa-lib's simple mixer); "capture-source" one with a "Capture Source" control, which the
 * simple mixer splits into elements with an exclusive capture switch; "usb-selector" a USB device
 * with a selector unit "PCM Capture Source", which the simple mixer does not take for a capture
 * control, and no "Capture" level.
 *
 * The state file holds one line per control, "Name=v0,v1"; the plugin reads it at every access
 * and rewrites it at every write, so a test can set and inspect the card from outside. An inotify
 * watch on the file's folder is the poll descriptor: any change of the file is reported as a
 * value event of each control whose values differ from those last reported, the plugin's own
 * writes included (as the kernel does). A missing state file is a card that has gone: opening,
 * reading, writing and reading events then fail with -ENODEV.
 */

#include <alsa/asoundlib.h>
#include <alsa/control_external.h>

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <unistd.h>

enum {
	VARIANT_INPUT_SOURCE = 1,
	VARIANT_CAPTURE_SOURCE = 2,
	VARIANT_USB_SELECTOR = 4,
	VARIANT_CODECS = VARIANT_INPUT_SOURCE | VARIANT_CAPTURE_SOURCE,
	VARIANT_ALL = VARIANT_CODECS | VARIANT_USB_SELECTOR,
};
enum { MAX_ELEMS = 16, MAX_VALUES = 2 };

static const char *const source_items[] = { "Mic", "Line", "CD" };

struct elem_def {
	const char *name;
	snd_ctl_elem_type_t type;
	unsigned int count;
	long min, max;	/* enumerated: 0 and the number of items - 1 */
	long initial;
	int variants;
};

static const struct elem_def all_elems[] = {
	{ "Master Playback Volume", SND_CTL_ELEM_TYPE_INTEGER, 2, 0, 87, 60, VARIANT_CODECS },
	{ "Master Playback Switch", SND_CTL_ELEM_TYPE_BOOLEAN, 2, 0, 1, 1, VARIANT_CODECS },
	{ "PCM Playback Volume", SND_CTL_ELEM_TYPE_INTEGER, 2, 0, 255, 200, VARIANT_ALL },
	{ "Capture Volume", SND_CTL_ELEM_TYPE_INTEGER, 2, 0, 31, 20, VARIANT_CODECS },
	{ "Capture Switch", SND_CTL_ELEM_TYPE_BOOLEAN, 2, 0, 1, 1, VARIANT_CODECS },
	{ "Mic Capture Volume", SND_CTL_ELEM_TYPE_INTEGER, 1, 0, 31, 10, VARIANT_INPUT_SOURCE | VARIANT_USB_SELECTOR },
	{ "Mic Capture Switch", SND_CTL_ELEM_TYPE_BOOLEAN, 1, 0, 1, 1, VARIANT_INPUT_SOURCE | VARIANT_USB_SELECTOR },
	{ "Line Capture Volume", SND_CTL_ELEM_TYPE_INTEGER, 2, 0, 15, 8, VARIANT_ALL },
	{ "Line Capture Switch", SND_CTL_ELEM_TYPE_BOOLEAN, 2, 0, 1, 1, VARIANT_USB_SELECTOR },
	{ "CD Playback Volume", SND_CTL_ELEM_TYPE_INTEGER, 2, 0, 31, 31, VARIANT_CAPTURE_SOURCE },
	{ "Input Source", SND_CTL_ELEM_TYPE_ENUMERATED, 1, 0, 2, 0, VARIANT_INPUT_SOURCE },
	{ "Capture Source", SND_CTL_ELEM_TYPE_ENUMERATED, 1, 0, 2, 0, VARIANT_CAPTURE_SOURCE },
	{ "PCM Capture Source", SND_CTL_ELEM_TYPE_ENUMERATED, 1, 0, 2, 0, VARIANT_USB_SELECTOR },
};

struct trilvan_ctl {
	snd_ctl_ext_t ext;
	char *state_path;
	unsigned int nelems;
	const struct elem_def *elems[MAX_ELEMS];
	long values[MAX_ELEMS][MAX_VALUES];
	long reported[MAX_ELEMS][MAX_VALUES];
	unsigned int pending;	/* bit i: a value event for element i is due */
};

static int find_index(const struct trilvan_ctl *ctl, const char *name)
{
	unsigned int i;

	for (i = 0; i < ctl->nelems; i++)
		if (strcmp(ctl->elems[i]->name, name) == 0)
			return (int)i;
	return -1;
}

/* Reads the state file into ctl->values; lines it does not know are ignored. */
static int load_state(struct trilvan_ctl *ctl)
{
	char line[256];
	FILE *f = fopen(ctl->state_path, "r");

	if (!f)
		return -ENODEV;
	while (fgets(line, sizeof(line), f)) {
		char *eq = strchr(line, '=');
		char *p;
		int idx;
		unsigned int v;

		if (!eq)
			continue;
		*eq = '\0';
		idx = find_index(ctl, line);
		if (idx < 0)
			continue;
		p = eq + 1;
		for (v = 0; v < ctl->elems[idx]->count; v++) {
			char *end;
			long value = strtol(p, &end, 10);

			if (end == p)
				break;
			ctl->values[idx][v] = value;
			p = end;
			if (*p == ',')
				p++;
		}
	}
	fclose(f);
	return 0;
}

static int save_state(const struct trilvan_ctl *ctl)
{
	char tmp[PATH_MAX];
	unsigned int i, v;
	FILE *f;

	if (snprintf(tmp, sizeof(tmp), "%s.tmp", ctl->state_path) >= (int)sizeof(tmp))
		return -ENAMETOOLONG;
	f = fopen(tmp, "w");
	if (!f)
		return -errno;
	for (i = 0; i < ctl->nelems; i++) {
		fprintf(f, "%s=", ctl->elems[i]->name);
		for (v = 0; v < ctl->elems[i]->count; v++)
			fprintf(f, v ? ",%ld" : "%ld", ctl->values[i][v]);
		fputc('\n', f);
	}
	if (fclose(f) != 0 || rename(tmp, ctl->state_path) != 0) {
		unlink(tmp);
		return -EIO;
	}
	return 0;
}

static void trilvan_close(snd_ctl_ext_t *ext)
{
	struct trilvan_ctl *ctl = ext->private_data;

	if (ext->poll_fd >= 0)
		close(ext->poll_fd);
	free(ctl->state_path);
	free(ctl);
}

static int trilvan_elem_count(snd_ctl_ext_t *ext)
{
	struct trilvan_ctl *ctl = ext->private_data;

	return (int)ctl->nelems;
}

static int trilvan_elem_list(snd_ctl_ext_t *ext, unsigned int offset, snd_ctl_elem_id_t *id)
{
	struct trilvan_ctl *ctl = ext->private_data;

	if (offset >= ctl->nelems)
		return -EINVAL;
	snd_ctl_elem_id_set_interface(id, SND_CTL_ELEM_IFACE_MIXER);
	snd_ctl_elem_id_set_name(id, ctl->elems[offset]->name);
	return 0;
}

static snd_ctl_ext_key_t trilvan_find_elem(snd_ctl_ext_t *ext, const snd_ctl_elem_id_t *id)
{
	struct trilvan_ctl *ctl = ext->private_data;
	int idx;

	if (snd_ctl_elem_id_get_index(id) != 0)
		return SND_CTL_EXT_KEY_NOT_FOUND;
	idx = find_index(ctl, snd_ctl_elem_id_get_name(id));
	return idx < 0 ? SND_CTL_EXT_KEY_NOT_FOUND : (snd_ctl_ext_key_t)idx;
}

static int trilvan_get_attribute(snd_ctl_ext_t *ext, snd_ctl_ext_key_t key, int *type,
				 unsigned int *acc, unsigned int *count)
{
	struct trilvan_ctl *ctl = ext->private_data;

	if (key >= ctl->nelems)
		return -EINVAL;
	*type = ctl->elems[key]->type;
	*acc = SND_CTL_EXT_ACCESS_READWRITE;
	*count = ctl->elems[key]->count;
	return 0;
}

static int trilvan_get_integer_info(snd_ctl_ext_t *ext, snd_ctl_ext_key_t key, long *imin,
				    long *imax, long *istep)
{
	struct trilvan_ctl *ctl = ext->private_data;

	if (key >= ctl->nelems)
		return -EINVAL;
	*imin = ctl->elems[key]->min;
	*imax = ctl->elems[key]->max;
	*istep = 0;
	return 0;
}

static int trilvan_get_enumerated_info(snd_ctl_ext_t *ext, snd_ctl_ext_key_t key, unsigned int *items)
{
	struct trilvan_ctl *ctl = ext->private_data;

	if (key >= ctl->nelems || ctl->elems[key]->type != SND_CTL_ELEM_TYPE_ENUMERATED)
		return -EINVAL;
	*items = sizeof(source_items) / sizeof(source_items[0]);
	return 0;
}

static int trilvan_get_enumerated_name(snd_ctl_ext_t *ext, snd_ctl_ext_key_t key, unsigned int item,
				       char *name, size_t name_max_len)
{
	struct trilvan_ctl *ctl = ext->private_data;

	if (key >= ctl->nelems || item >= sizeof(source_items) / sizeof(source_items[0]))
		return -EINVAL;
	snprintf(name, name_max_len, "%s", source_items[item]);
	return 0;
}

static int trilvan_read_integer(snd_ctl_ext_t *ext, snd_ctl_ext_key_t key, long *value)
{
	struct trilvan_ctl *ctl = ext->private_data;
	unsigned int v;
	int err;

	if (key >= ctl->nelems)
		return -EINVAL;
	err = load_state(ctl);
	if (err < 0)
		return err;
	for (v = 0; v < ctl->elems[key]->count; v++)
		value[v] = ctl->values[key][v];
	return 0;
}

static int trilvan_read_enumerated(snd_ctl_ext_t *ext, snd_ctl_ext_key_t key, unsigned int *items)
{
	struct trilvan_ctl *ctl = ext->private_data;
	unsigned int v;
	int err;

	if (key >= ctl->nelems)
		return -EINVAL;
	err = load_state(ctl);
	if (err < 0)
		return err;
	for (v = 0; v < ctl->elems[key]->count; v++)
		items[v] = (unsigned int)ctl->values[key][v];
	return 0;
}

static int write_values(struct trilvan_ctl *ctl, snd_ctl_ext_key_t key, const long *value)
{
	const struct elem_def *def;
	unsigned int v;
	int err, changed = 0;

	if (key >= ctl->nelems)
		return -EINVAL;
	def = ctl->elems[key];
	for (v = 0; v < def->count; v++)
		if (value[v] < def->min || value[v] > def->max)
			return -EINVAL;
	err = load_state(ctl);
	if (err < 0)
		return err;
	for (v = 0; v < def->count; v++) {
		if (ctl->values[key][v] != value[v])
			changed = 1;
		ctl->values[key][v] = value[v];
	}
	if (!changed)
		return 0;
	return save_state(ctl);
}

static int trilvan_write_integer(snd_ctl_ext_t *ext, snd_ctl_ext_key_t key, long *value)
{
	return write_values(ext->private_data, key, value);
}

static int trilvan_write_enumerated(snd_ctl_ext_t *ext, snd_ctl_ext_key_t key, unsigned int *items)
{
	long value[MAX_VALUES];
	unsigned int v;

	for (v = 0; v < MAX_VALUES; v++)
		value[v] = (long)items[v];
	return write_values(ext->private_data, key, value);
}

static int trilvan_read_event(snd_ctl_ext_t *ext, snd_ctl_elem_id_t *id, unsigned int *event_mask)
{
	struct trilvan_ctl *ctl = ext->private_data;
	char buf[4096];
	unsigned int i;
	int err;

	/* Drain the watch, then turn every difference since the last report into a due event. */
	while (read(ext->poll_fd, buf, sizeof(buf)) > 0)
		;
	err = load_state(ctl);
	if (err < 0)
		return err;
	if (!ext->subscribed)
		return -EAGAIN;
	for (i = 0; i < ctl->nelems; i++) {
		if (memcmp(ctl->values[i], ctl->reported[i], sizeof(ctl->values[i])) != 0) {
			memcpy(ctl->reported[i], ctl->values[i], sizeof(ctl->values[i]));
			ctl->pending |= 1u << i;
		}
	}
	for (i = 0; i < ctl->nelems; i++) {
		if (ctl->pending & (1u << i)) {
			ctl->pending &= ~(1u << i);
			snd_ctl_elem_id_set_interface(id, SND_CTL_ELEM_IFACE_MIXER);
			snd_ctl_elem_id_set_name(id, ctl->elems[i]->name);
			*event_mask = SND_CTL_EVENT_MASK_VALUE;
			return 1;
		}
	}
	return -EAGAIN;
}

static const snd_ctl_ext_callback_t trilvan_callback = {
	.close = trilvan_close,
	.elem_count = trilvan_elem_count,
	.elem_list = trilvan_elem_list,
	.find_elem = trilvan_find_elem,
	.get_attribute = trilvan_get_attribute,
	.get_integer_info = trilvan_get_integer_info,
	.get_enumerated_info = trilvan_get_enumerated_info,
	.get_enumerated_name = trilvan_get_enumerated_name,
	.read_integer = trilvan_read_integer,
	.read_enumerated = trilvan_read_enumerated,
	.write_integer = trilvan_write_integer,
	.write_enumerated = trilvan_write_enumerated,
	.read_event = trilvan_read_event,
};

static int watch_folder(const char *path)
{
	char dir[PATH_MAX];
	char *slash;
	int fd;

	if (snprintf(dir, sizeof(dir), "%s", path) >= (int)sizeof(dir))
		return -ENAMETOOLONG;
	slash = strrchr(dir, '/');
	if (!slash)
		snprintf(dir, sizeof(dir), ".");
	else if (slash == dir)
		dir[1] = '\0';
	else
		*slash = '\0';
	fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
	if (fd < 0)
		return -errno;
	if (inotify_add_watch(fd, dir, IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_CREATE) < 0) {
		int err = -errno;
		close(fd);
		return err;
	}
	return fd;
}

SND_CTL_PLUGIN_DEFINE_FUNC(trilvantest)
{
	snd_config_iterator_t i, next;
	const char *state = NULL;
	const char *variant_name = "input-source";
	struct trilvan_ctl *ctl;
	unsigned int e;
	int variant, fd, err;

	(void)root;
	snd_config_for_each(i, next, conf) {
		snd_config_t *n = snd_config_iterator_entry(i);
		const char *id;

		if (snd_config_get_id(n, &id) < 0)
			continue;
		if (strcmp(id, "comment") == 0 || strcmp(id, "type") == 0 || strcmp(id, "hint") == 0)
			continue;
		if (strcmp(id, "state") == 0) {
			if (snd_config_get_string(n, &state) < 0) {
				SNDERR("state must be a string");
				return -EINVAL;
			}
			continue;
		}
		if (strcmp(id, "variant") == 0) {
			if (snd_config_get_string(n, &variant_name) < 0) {
				SNDERR("variant must be a string");
				return -EINVAL;
			}
			continue;
		}
		SNDERR("Unknown field %s", id);
		return -EINVAL;
	}
	if (!state) {
		SNDERR("no state file given");
		return -EINVAL;
	}
	if (strcmp(variant_name, "input-source") == 0)
		variant = VARIANT_INPUT_SOURCE;
	else if (strcmp(variant_name, "capture-source") == 0)
		variant = VARIANT_CAPTURE_SOURCE;
	else if (strcmp(variant_name, "usb-selector") == 0)
		variant = VARIANT_USB_SELECTOR;
	else {
		SNDERR("unknown variant %s", variant_name);
		return -EINVAL;
	}

	ctl = calloc(1, sizeof(*ctl));
	if (!ctl)
		return -ENOMEM;
	ctl->ext.poll_fd = -1;
	ctl->state_path = strdup(state);
	if (!ctl->state_path) {
		err = -ENOMEM;
		goto error;
	}
	for (e = 0; e < sizeof(all_elems) / sizeof(all_elems[0]); e++) {
		unsigned int v;

		if (!(all_elems[e].variants & variant))
			continue;
		for (v = 0; v < all_elems[e].count; v++)
			ctl->values[ctl->nelems][v] = all_elems[e].initial;
		ctl->elems[ctl->nelems++] = &all_elems[e];
	}
	err = load_state(ctl);
	if (err < 0)
		goto error;
	memcpy(ctl->reported, ctl->values, sizeof(ctl->values));
	fd = watch_folder(ctl->state_path);
	if (fd < 0) {
		err = fd;
		goto error;
	}

	ctl->ext.version = SND_CTL_EXT_VERSION;
	ctl->ext.card_idx = -1;
	snprintf(ctl->ext.id, sizeof(ctl->ext.id), "TrilvanTest");
	snprintf(ctl->ext.driver, sizeof(ctl->ext.driver), "trilvantest");
	if (variant == VARIANT_INPUT_SOURCE)
		snprintf(ctl->ext.name, sizeof(ctl->ext.name), "Trilvan Testkarte");
	else if (variant == VARIANT_CAPTURE_SOURCE)
		snprintf(ctl->ext.name, sizeof(ctl->ext.name), "Trilvan Testkarte CS");
	else
		snprintf(ctl->ext.name, sizeof(ctl->ext.name), "Trilvan Testkarte USB");
	snprintf(ctl->ext.longname, sizeof(ctl->ext.longname), "Trilvan test card (%s)", variant_name);
	snprintf(ctl->ext.mixername, sizeof(ctl->ext.mixername), "Trilvan test mixer");
	ctl->ext.poll_fd = fd;
	ctl->ext.callback = &trilvan_callback;
	ctl->ext.private_data = ctl;

	err = snd_ctl_ext_create(&ctl->ext, name, mode);
	if (err < 0)
		goto error;
	*handlep = ctl->ext.handle;
	return 0;

error:
	if (ctl->ext.poll_fd >= 0)
		close(ctl->ext.poll_fd);
	free(ctl->state_path);
	free(ctl);
	return err;
}

SND_CTL_PLUGIN_SYMBOL(trilvantest);
