// A value shown no more often than every `ms`: the first change at once, the
// rest at the end of each interval, and always the latest.
export class Latest {
	constructor(ms, show) {
		this.ms = ms
		this.show = show
		this.value = undefined
		this.shownAt = 0
		this.timer = null
	}

	set(value) {
		if (value === this.value) return
		this.value = value
		if (this.timer) return
		const wait = this.shownAt + this.ms - Date.now()
		const show = () => {
			this.timer = null
			this.shownAt = Date.now()
			this.show(this.value)
		}
		if (wait <= 0) show()
		else this.timer = setTimeout(show, wait)
	}

	stop() {
		clearTimeout(this.timer)
		this.timer = null
	}
}
